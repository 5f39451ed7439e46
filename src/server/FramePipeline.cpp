#include "server/FramePipeline.h"

#include "common/DateTimeText.h"
#include "server/FrameLogic.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace lumora {

using lumora::image::TIEBitmap;

TFramePipeline::TFramePipeline(IFrameView& view, IHoldTimer& timer1, IFrameRecorder& recorder, IPictureOutlet& outlet,
                               TClock clock)
    : view_(view), timer1_(timer1), recorder_(recorder), outlet_(outlet), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTime(); };
    LastSendTime = clock_();
}

void TFramePipeline::ResetDetection()
{
    ReferenceState = -1;
    AdaptiveThreshold = 0;
    Learning = true;
    LearningCount = 0;
}

void TFramePipeline::SetDetectionMode(std::uint8_t mode)
{
    DetectionMode = mode;
    ReferenceState = -1;
}

void TFramePipeline::ProcessFrame(TIEBitmap& frame, std::int64_t capturedUs, bool screenOnly)
{
    const TFrameSettings& set = Settings;
    const int W = frame.Width();
    const int H = frame.Height();
    liveProc_.AttachedBitmap = &frame;
    // Set when the stamps and the JPEG were made beside the measure; their
    // errors surface where the steps stand in the order below.
    bool stamped = false;
    bool encoded = false;
    std::exception_ptr stampError, encodeError;

    // 1. Detection.
    if (DetectionMode == DetectNone) {
        SendState = SendRecording;
    } else {
        // A frame after a sent one is most likely sent as well: its stamps and
        // JPEG are then made while the other thread copies it where it is kept
        // and measures it, and the JPEG is dropped if the decision pauses it.
        // Nothing of this is seen before the steps below use it, in their order.
        const bool beside = SendState != SendPause;
        const TIEBitmap* first = &ReferenceBitmap;
        const TIEBitmap* second = &PreviousBitmap;
        TIEBitmap* const keep = SetUpReferences(frame, beside, first, second);

        double x;
        if (beside) {
            // The rows the stamps change are copied here, before them; the
            // others by the measure's thread.
            TStampAreas areas{QRect(0, 0, W, H), QRect()};
            bool prepared = false;
            try {
                areas = PrepareStamps(frame);
                prepared = true;
            } catch (...) {
                stampError = std::current_exception();
            }
            lumora::image::TSimilarityWorker::TRowCopy copy;
            if (keep != nullptr) {
                copy.From = &frame;
                copy.To = keep;
                for (std::size_t i = 0; i < areas.size(); ++i) {
                    if (areas[i].isEmpty())
                        continue;
                    const int top = std::clamp(areas[i].top(), 0, H), bottom = std::clamp(areas[i].bottom() + 1, top, H);
                    std::memcpy(keep->Scanline(top), frame.Scanline(top), std::size_t(bottom - top) * std::size_t(frame.RowLen()));
                    copy.Kept[i] = {top, bottom};
                }
            }
            measure_.Start(*first, *second, &diff_, copy);
            if (prepared) {
                try {
                    DrawStamps(frame);
                    stamped = true;
                } catch (...) {
                    stampError = std::current_exception();
                }
            }
            if (stamped) {
                try {
                    EncodeFrame(frame);
                } catch (...) {
                    encodeError = std::current_exception();
                }
                encoded = true;
            }
            x = measure_.Wait();
            if (first == &unstamped_)
                lumora::image::NotifyWorkDone(liveProc_); // its picture was measured, through the copy
        } else if (first == &frame) {
            x = lumora::image::AttachedImageSimilarity(liveProc_, ReferenceBitmap, &diff_);
        } else {
            x = lumora::image::ImageSimilarity(*first, *second, &diff_);
        }

        // Drawn before this frame's decision: the column shows the previous one's colour.
        DrawSimilarityGraph(x);

        const double sample = MotionSample(x);
        ShownLevel = lumora::ShownLevel(ShownLevel, SimilarityLevel(sample));
        view_.ShowLevel(ShownLevel);

        if (DetectionMode == DetectFixed) {
            if (FixedDetectionSends(set.LevelEnd, set.LevelThumb, ShownLevel)) {
                view_.ShowSendState(RecordingText);
                SendState = SendRecording;
            } else {
                view_.ShowSendState(PauseText);
                SendState = SendPause;
            }
        } else if (DetectionMode == DetectAdaptive) {
            const TAdaptiveOutcome out = AdaptiveFrame({AdaptiveThreshold, Learning, LearningCount, SendState},
                                                       timer1_.Active(), sample);
            if (out.StartTimer)
                timer1_.Start();
            if (out.Text != nullptr)
                view_.ShowSendState(out.Text);
        }

        // The frame before the stamps, so the reference never carries them.
        if (set.ReferenceMode == 0 && SendState != SendPause) {
            if (first == &unstamped_)
                std::swap(ReferenceBitmap, unstamped_);
            else
                ReferenceBitmap.Assign(frame);
        }

        view_.ShowDifference(diff_);
    }

    // 2. Idle send.
    if (IdleSendDue(SendState, set.SendSeconds, LastSendTime, clock_()))
        SendState = SendRecording;

    // 3. Stamps, 4. AVI, 5. live view, 6. hand-off.
    if (stampError)
        std::rethrow_exception(stampError);
    if (!stamped) {
        PrepareStamps(frame);
        DrawStamps(frame);
    }
    if (AviAppends(screenOnly, timer1_.Active(), Learning, set.Record, set.RecordMode, SendState))
        AppendFrameToAvi(frame, capturedUs);
    else
        recorder_.SkipFrame(); // left out on purpose: the recording closes up over it
    view_.ShowLive(frame);
    if (SendState != SendPause) {
        if (encodeError)
            std::rethrow_exception(encodeError);
        if (!encoded)
            EncodeFrame(frame);
        HandOffFrame();
    }
}

TIEBitmap* TFramePipeline::SetUpReferences(const TIEBitmap& frame, bool beside, const TIEBitmap*& first,
                                           const TIEBitmap*& second)
{
    const int W = frame.Width();
    const int H = frame.Height();
    TIEBitmap* keep = nullptr; // takes a copy of the frame as it is before its stamps
    if (Settings.ReferenceMode == 0) {
        if (ReferenceState == -1) {
            // Only sized: the first frame is measured against whatever it holds.
            // Fixed detection takes a new (black) reference as motion and so sends
            // the first picture. Adaptive detection would learn only zero samples
            // against black and never send, so a new reference starts as the
            // first frame there, which then measures 1.0.
            const bool fits = ReferenceBitmap.Width() == W && ReferenceBitmap.Height() == H
                && ReferenceBitmap.PixelFormat() == frame.PixelFormat();
            ReferenceBitmap.Allocate(W, H, frame.PixelFormat());
            if (!fits && DetectionMode == DetectAdaptive)
                ReferenceBitmap.Assign(frame);
            diff_.Allocate(W, H, lumora::image::TIEPixelFormat::ie8g);
            ReferenceState = 0;
        }
        first = &frame;
        second = &ReferenceBitmap;
        if (beside) {
            // The stamps go onto the frame: the measure takes it unstamped.
            keep = &unstamped_;
            first = &unstamped_;
        }
    } else {
        // The two pictures take frames in turn; the first after a reset is compared with itself.
        if (ReferenceState == -1) {
            ReferenceBitmap.Assign(frame);
            PreviousBitmap.Assign(frame);
            ReferenceState = 0;
        } else {
            keep = ReferenceState == 0 ? &ReferenceBitmap : &PreviousBitmap;
            ReferenceState = ReferenceState == 0 ? 1 : 0;
            if (!beside) {
                keep->Assign(frame);
                keep = nullptr;
            }
        }
    }
    if (keep != nullptr) {
        // Its rows are filled beside the stamps; its size must be right before.
        keep->Allocate(W, H, frame.PixelFormat());
        keep->Palette() = frame.Palette();
    }
    if (Settings.ReferenceMode != 0)
        diff_.Allocate(ReferenceBitmap.Width(), ReferenceBitmap.Height(), lumora::image::TIEPixelFormat::ie8g);
    return keep;
}

TFramePipeline::TStampAreas TFramePipeline::PrepareStamps(const TIEBitmap& frame)
{
    const TFrameSettings& set = Settings;
    TStampAreas areas;
    if (set.DatePosition > 0) {
        // The text changes once a second: made anew only then.
        const QDateTime now = clock_();
        const std::int64_t second = now.toSecsSinceEpoch();
        if (second != dateSecond_ || dateText_.isEmpty()) {
            dateText_ = lumora::DateTimeText(now);
            dateSecond_ = second;
        }
        areas[0] = dateStamp_.Prepare(frame.Width(), frame.Height(), dateText_, set.DatePosition, set.DateSize, true,
                                      set.DateColour);
    }
    areas[1] = commentStamp_.Prepare(frame.Width(), frame.Height(), set.Comment, set.CommentPosition, set.CommentSize,
                                     false, set.CommentColour);
    return areas;
}

void TFramePipeline::DrawStamps(TIEBitmap& frame)
{
    const TFrameSettings& set = Settings;
    // The comment after the date, so that it lies on top where they overlap.
    if (set.DatePosition > 0)
        dateStamp_.Draw(frame, dateText_, set.DatePosition, set.DateSize, true, set.DateColour);
    commentStamp_.Draw(frame, set.Comment, set.CommentPosition, set.CommentSize, false, set.CommentColour);
}

void TFramePipeline::AppendFrameToAvi(const TIEBitmap& frame, std::int64_t capturedUs)
{
    try {
        recorder_.AppendFrame(frame, capturedUs);
    } catch (const lumora::image::EAviError& e) {
        // The writer has closed the file at its last whole frame: the recording
        // ends here with one message, and the stream goes on.
        view_.ShowRecordingError(e.what());
    }
}

void TFramePipeline::EncodeFrame(const TIEBitmap& frame)
{
    // The buffer is reused from frame to frame.
    jpeg_.Encode(frame, Settings.JpegQuality, Settings.JpegSmooth, jpegStream_);
}

void TFramePipeline::HandOffFrame()
{
    // Reached only with a good JPEG: a failed encode stores nothing, leaves
    // LastSendTime alone and flags no viewer.
    outlet_.StoreFrame(jpegStream_);
    LastSendTime = clock_();
    outlet_.MarkFrameReady(true);
}

void TFramePipeline::DrawSimilarityGraph(double similarity)
{
    const QSize view = view_.GraphViewSize();
    DrawSimilarityColumn(graph_, view.width(), view.height(), similarity, SendState);
    view_.ShowGraph(graph_);
}

void TFramePipeline::Timer1Timer()
{
    const TAdaptiveOutcome out = AdaptiveTimerTick({AdaptiveThreshold, Learning, LearningCount, SendState}, DetectionMode);
    if (out.StopTimer)
        timer1_.Stop();
    if (out.Text != nullptr)
        view_.ShowSendState(out.Text);
}

} // namespace lumora

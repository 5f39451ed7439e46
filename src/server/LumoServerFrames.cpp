// Frame processing, motion detection, the similarity graph and the timers.
#include "server/LumoServerMainUnit.h"

#include "common/DateTimeText.h"
#include "platform/image/ImageQt.h"
#include "server/CommonU.h"
#include "server/FrameLogic.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TColorBox.h"
#include "widgets/TImageEnView.h"
#include "widgets/TTrackBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <exception>
#include <utility>

using namespace lumora;

void TLumoMainForm::ShowPicture(TImageEnView* view, lumora::image::TIEBitmap& picture)
{
    // The view paints straight from the picture's rows, so it is given the rows
    // again whenever the picture may have been reallocated, before any event can
    // make it paint.
    view->SetImage(lumora::image::WrapAsQImage(picture));
}

void TLumoMainForm::ImageEnView1DShowNewFrame()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The frame takes LiveBitmap's place, and its old rows go back to the
    // capture thread: the view is given the new rows at once, below.
    if (!VideoCapture().GetSample(LiveBitmap))
        return;
    ShowPicture(ImageEnView1, LiveBitmap);
    ProcessFrame();
    SetStatusText(QString::asprintf("%d msec", int(elapsed.elapsed())), 2);
}

void TLumoMainForm::Timer2Timer()
{
    // Off until this frame is done: an exception leaves screen capture stopped.
    Timer2->stop();
    QElapsedTimer elapsed;
    elapsed.start();
    if (!ScreenCapturer)
        ScreenCapturer = std::make_unique<lumora::screen::TScreenCapturer>();
    int source = FrameSettings.ScreenSource;
    if (source < 0 || source > 2)
        source = 0;
    ScreenCapturer->Capture(static_cast<lumora::screen::TCaptureSource>(source), LiveBitmap);
    ShowPicture(ImageEnView1, LiveBitmap);
    ProcessFrame();
    SetStatusText(QString::asprintf("%d msec", int(elapsed.elapsed())), 2);
    Timer2->start();
}

void TLumoMainForm::ConnectFrameSettings()
{
    // Signals that also fire when code sets a value, so that loading the
    // settings reaches the copy as the operator's changes do.
    const auto update = [this](auto&&...) { UpdateFrameSettings(); };
    for (QComboBox* box : {ComboBox5, ComboBoxTimeStampPosition, ComboBoxTimeStampSize,
                           static_cast<QComboBox*>(ComboBoxTimeStampColor), ComboBoxComment, ComboBoxSize,
                           static_cast<QComboBox*>(ColorBoxCommentColor), ComboBoxScreenCaptureSource})
        connect(box, &QComboBox::currentIndexChanged, this, update);
    for (QSpinBox* edit : {SendTimeEdit, JpegQualityEdit, JpegSmoothEdit})
        connect(edit, &QSpinBox::valueChanged, this, update);
    connect(TrackBar2, &QSlider::valueChanged, this, update);
    connect(EditComment, &QLineEdit::textChanged, this, update);
    UpdateFrameSettings();
}

void TLumoMainForm::UpdateFrameSettings()
{
    TFrameSettings& s = FrameSettings;
    s.ReferenceMode = ComboBox5->currentIndex();
    s.SendSeconds = SendTimeEdit->value();
    s.LevelEnd = TrackBar2->SelEnd();
    s.LevelThumb = TrackBar2->Position();
    s.DatePosition = ComboBoxTimeStampPosition->currentIndex();
    s.DateSize = ComboBoxTimeStampSize->currentIndex();
    s.DateColour = ComboBoxTimeStampColor->Selected();
    s.CommentPosition = ComboBoxComment->currentIndex();
    s.CommentSize = ComboBoxSize->currentIndex();
    s.CommentColour = ColorBoxCommentColor->Selected();
    s.Comment = EditComment->text();
    s.JpegQuality = JpegQualityEdit->value();
    s.JpegSmooth = JpegSmoothEdit->value();
    s.ScreenSource = ComboBoxScreenCaptureSource->currentIndex();
}

void TLumoMainForm::ProcessFrame()
{
    const TFrameSettings& set = FrameSettings;
    const int W = LiveBitmap.Width();
    const int H = LiveBitmap.Height();
    // Set when the stamps and the JPEG were made beside the measure; their
    // errors surface where the steps stand in the order below.
    bool stamped = false;
    bool encoded = false;
    std::exception_ptr stampError, encodeError;

    // 1. Detection.
    if (DetectionMode == DetectNone) {
        SendState = SendRecording;
    } else {
        const lumora::image::TIEBitmap* first = &ReferenceBitmap;
        const lumora::image::TIEBitmap* second = &PreviousBitmap;
        if (set.ReferenceMode == 0) {
            if (ReferenceState == -1) {
                // Only sized: the first frame is measured against whatever it holds.
                // Fixed detection takes a new (black) reference as motion and so sends
                // the first picture. Adaptive detection would learn only zero samples
                // against black and never send, so a new reference starts as the
                // first frame there, which then measures 1.0.
                const bool fits = ReferenceBitmap.Width() == W && ReferenceBitmap.Height() == H
                    && ReferenceBitmap.PixelFormat() == LiveBitmap.PixelFormat();
                ReferenceBitmap.Allocate(W, H, LiveBitmap.PixelFormat());
                if (!fits && DetectionMode == DetectAdaptive)
                    ReferenceBitmap.Assign(LiveBitmap);
                DiffBitmap.Allocate(W, H, lumora::image::TIEPixelFormat::ie8g);
                ReferenceState = 0;
            }
            first = &LiveBitmap;
            second = &ReferenceBitmap;
        } else {
            if (ReferenceState == -1) {
                ReferenceBitmap.Assign(LiveBitmap);
                PreviousBitmap.Assign(LiveBitmap);
                ReferenceState = 0;
            } else if (ReferenceState == 0) {
                ReferenceBitmap.Assign(LiveBitmap);
                ReferenceState = 1;
            } else {
                PreviousBitmap.Assign(LiveBitmap);
                ReferenceState = 0;
            }
            DiffBitmap.Allocate(ReferenceBitmap.Width(), ReferenceBitmap.Height(), lumora::image::TIEPixelFormat::ie8g);
        }

        double x;
        // A frame after a sent one is most likely sent as well: its stamps and
        // JPEG are then made while the other thread measures, and the JPEG is
        // dropped if the decision pauses it. Nothing of this is seen before the
        // steps below use it, in their order.
        const bool beside = SendState != SendPause;
        if (beside) {
            if (first == &LiveBitmap) {
                // The stamps go onto the live picture: the measure takes it unstamped.
                UnstampedBitmap.Assign(LiveBitmap);
                first = &UnstampedBitmap;
            }
            FrameMeasure.Start(*first, *second, &DiffBitmap);
            try {
                StampFrame();
                stamped = true;
            } catch (...) {
                stampError = std::current_exception();
            }
            if (stamped) {
                try {
                    EncodeFrame();
                } catch (...) {
                    encodeError = std::current_exception();
                }
                encoded = true;
            }
            x = FrameMeasure.Wait();
            if (first == &UnstampedBitmap)
                lumora::image::NotifyWorkDone(ImageEnProc1); // its picture was measured, through the copy
        } else if (first == &LiveBitmap) {
            x = lumora::image::AttachedImageSimilarity(ImageEnProc1, ReferenceBitmap, &DiffBitmap);
        } else {
            x = lumora::image::ImageSimilarity(*first, *second, &DiffBitmap);
        }

        // Drawn before this frame's decision: the column shows the previous one's colour.
        DrawSimilarityGraph(x);

        const double sample = MotionSample(x);
        const int shown = ShownLevel(TrackBar2->SelStart(), SimilarityLevel(sample));
        TrackBar2->SetSelStart(shown);

        if (DetectionMode == DetectFixed) {
            if (FixedDetectionSends(set.LevelEnd, set.LevelThumb, shown)) {
                SetStatusText(QString::fromLatin1(RecordingText), 1);
                SendState = SendRecording;
            } else {
                SetStatusText(QString::fromLatin1(PauseText), 1);
                SendState = SendPause;
            }
        } else if (DetectionMode == DetectAdaptive) {
            const TAdaptiveOutcome out = AdaptiveFrame({AdaptiveThreshold, Learning, LearningCount, SendState}, Timer1->isActive(), sample);
            if (out.StartTimer)
                Timer1->start();
            if (out.Text != nullptr)
                SetStatusText(QString::fromLatin1(out.Text), 1);
        }

        // The frame before the stamps, so the reference never carries them.
        if (set.ReferenceMode == 0 && SendState != SendPause) {
            if (first == &UnstampedBitmap)
                std::swap(ReferenceBitmap, UnstampedBitmap);
            else
                ReferenceBitmap.Assign(LiveBitmap);
        }

        // A hidden page ignores the repaint, but its view must not keep old rows.
        ShowPicture(ImageEnView2, DiffBitmap);
    }

    // 2. Idle send.
    if (IdleSendDue(SendState, set.SendSeconds, LastSendTime, QDateTime::currentDateTime()))
        SendState = SendRecording;

    // 3. Stamps, 4. AVI, 5. live view, 6. hand-off.
    if (stampError)
        std::rethrow_exception(stampError);
    if (!stamped)
        StampFrame();
    if (AviAppends(StreamControl->ScreenOnly(), Timer1->isActive(), Learning, IsRecCamCheckBox->isChecked(),
                   ComboBox3->currentIndex(), SendState))
        AppendFrameToAvi();
    else
        AviWriter.SkipTime(); // left out on purpose: the recording closes up over it
    ShowPicture(ImageEnView1, LiveBitmap);
    if (SendState != SendPause) {
        if (encodeError)
            std::rethrow_exception(encodeError);
        if (!encoded)
            EncodeFrame();
        HandOffFrame();
    }
}

void TLumoMainForm::StampFrame()
{
    const TFrameSettings& set = FrameSettings;
    // The comment after the date, so that it lies on top where they overlap.
    if (set.DatePosition > 0)
        DrawStamp(LiveBitmap, lumora::DateTimeText(QDateTime::currentDateTime()), set.DatePosition, set.DateSize, true,
                  set.DateColour);
    if (set.CommentPosition > 0 && !set.Comment.isEmpty())
        DrawStamp(LiveBitmap, set.Comment, set.CommentPosition, set.CommentSize, false, set.CommentColour);
}

void TLumoMainForm::AppendFrameToAvi()
{
    if (!AviWriter.IsOpen())
        return;
    try {
        AviWriter.SaveToAVI(LiveBitmap.Bits(), LiveBitmap.Width(), LiveBitmap.Height(), LiveBitmap.RowLen());
    } catch (const lumora::image::EAviError& e) {
        // The writer has closed the file at its last whole frame: the recording
        // ends here with one message, shown after this frame, and the stream goes on.
        lumora::PostErrorMessage(QString::fromUtf8(e.what()));
    }
}

void TLumoMainForm::EncodeFrame()
{
    // The buffer is reused from frame to frame.
    JpegEncoder.Encode(LiveBitmap, FrameSettings.JpegQuality, FrameSettings.JpegSmooth, JpegStream);
}

void TLumoMainForm::HandOffFrame()
{
    // Reached only with a good JPEG: a failed encode stores nothing, leaves
    // LastSendTime alone and flags no viewer.
    if (viewers_ != nullptr)
        viewers_->StoreFrame(JpegStream, 0);
    LastSendTime = QDateTime::currentDateTime();
    if (viewers_ != nullptr)
        viewers_->MarkFrameReady(true);
}

void TLumoMainForm::DrawSimilarityGraph(double similarity)
{
    DrawSimilarityColumn(GraphBitmap, ImageEnView3->width(), ImageEnView3->height(), similarity, SendState);
    ShowPicture(ImageEnView3, GraphBitmap);
}

void TLumoMainForm::Timer1Timer()
{
    const TAdaptiveOutcome out = AdaptiveTimerTick({AdaptiveThreshold, Learning, LearningCount, SendState}, DetectionMode);
    if (out.StopTimer)
        Timer1->stop();
    if (out.Text != nullptr)
        SetStatusText(QString::fromLatin1(out.Text), 1);
}

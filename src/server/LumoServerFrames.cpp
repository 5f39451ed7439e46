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
    int source = ComboBoxScreenCaptureSource->currentIndex();
    if (source < 0 || source > 2)
        source = 0;
    ScreenCapturer->Capture(static_cast<lumora::screen::TCaptureSource>(source), LiveBitmap);
    ShowPicture(ImageEnView1, LiveBitmap);
    ProcessFrame();
    SetStatusText(QString::asprintf("%d msec", int(elapsed.elapsed())), 2);
    Timer2->start();
}

void TLumoMainForm::ProcessFrame()
{
    const int W = LiveBitmap.Width();
    const int H = LiveBitmap.Height();

    // 1. Detection.
    if (DetectionMode == DetectNone) {
        SendState = SendRecording;
    } else {
        double x;
        if (ComboBox5->currentIndex() == 0) {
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
            x = lumora::image::AttachedImageSimilarity(ImageEnProc1, ReferenceBitmap, &DiffBitmap);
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
            x = lumora::image::ImageSimilarity(ReferenceBitmap, PreviousBitmap, &DiffBitmap);
        }

        // Drawn before this frame's decision: the column shows the previous one's colour.
        DrawSimilarityGraph(x);

        const double sample = MotionSample(x);
        const int shown = ShownLevel(TrackBar2->SelStart(), SimilarityLevel(sample));
        TrackBar2->SetSelStart(shown);

        if (DetectionMode == DetectFixed) {
            if (FixedDetectionSends(TrackBar2->SelEnd(), TrackBar2->Position(), shown)) {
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

        // Before the stamps, so the reference never carries them.
        if (ComboBox5->currentIndex() == 0 && SendState != SendPause)
            ReferenceBitmap.Assign(LiveBitmap);

        // A hidden page ignores the repaint, but its view must not keep old rows.
        ShowPicture(ImageEnView2, DiffBitmap);
    }

    // 2. Idle send.
    if (IdleSendDue(SendState, SendTimeEdit->value(), LastSendTime, QDateTime::currentDateTime()))
        SendState = SendRecording;

    // 3. Stamps, 4. AVI, 5. live view, 6. hand-off.
    StampFrame();
    if (AviAppends(ScreenOnly, Timer1->isActive(), Learning, IsRecCamCheckBox->isChecked(), ComboBox3->currentIndex(),
                   SendState))
        AppendFrameToAvi();
    else
        AviWriter.SkipTime(); // left out on purpose: the recording closes up over it
    ShowPicture(ImageEnView1, LiveBitmap);
    if (SendState != SendPause)
        SendFrame();
}

void TLumoMainForm::StampFrame()
{
    // The comment after the date, so that it lies on top where they overlap.
    if (ComboBoxTimeStampPosition->currentIndex() > 0)
        DrawStamp(LiveBitmap, lumora::DateTimeText(QDateTime::currentDateTime()), ComboBoxTimeStampPosition->currentIndex(),
                  ComboBoxTimeStampSize->currentIndex(), true, ComboBoxTimeStampColor->Selected());
    if (ComboBoxComment->currentIndex() > 0 && !EditComment->text().isEmpty())
        DrawStamp(LiveBitmap, EditComment->text(), ComboBoxComment->currentIndex(), ComboBoxSize->currentIndex(), false,
                  ColorBoxCommentColor->Selected());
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

void TLumoMainForm::SendFrame()
{
    // The buffer is reused from frame to frame; a failed encode stores nothing,
    // leaves LastSendTime alone and flags no viewer.
    JpegEncoder.Encode(LiveBitmap, JpegQualityEdit->value(), JpegSmoothEdit->value(), JpegStream);
    StoreFrame(JpegStream, 0);
    LastSendTime = QDateTime::currentDateTime();
    MarkFrameReady(true);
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

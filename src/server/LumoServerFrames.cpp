// Frame processing: the handlers that bring a frame or a tick to the pipeline,
// the copy of the settings it reads, and the window's side of its seams.
#include "server/LumoServerMainUnit.h"

#include "common/SteadyClock.h"
#include "platform/image/ImageQt.h"
#include "server/CommonU.h"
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

void TLumoMainForm::ShowPicture(TImageEnView* view, const lumora::image::TIEBitmap& picture)
{
    // The view paints straight from the picture's rows, so it is given the rows
    // again whenever the picture may have been reallocated, before any event can
    // make it paint. The wrappers of the few row buffers that take turns are
    // kept, so that a frame makes none.
    for (const QImage& wrap : pictureWraps_) {
        if (lumora::image::WrapsPicture(wrap, picture)) {
            view->SetImage(wrap);
            return;
        }
    }
    QImage wrap = lumora::image::WrapAsQImage(picture);
    pictureWraps_[nextPictureWrap_++ % pictureWraps_.size()] = wrap;
    view->SetImage(std::move(wrap));
}

void TLumoMainForm::ImageEnView1DShowNewFrame()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The frame takes LiveBitmap's place, and its old rows go back to the
    // capture thread: the view is given the new rows at once, below.
    if (!VideoCapture().GetSample(LiveBitmap, LiveCapturedUs))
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
    int source = Pipeline.Settings.ScreenSource;
    if (source < 0 || source > 2)
        source = 0;
    LiveCapturedUs = lumora::SteadyMicros();
    ScreenCapturer->Capture(static_cast<lumora::screen::TCaptureSource>(source), LiveBitmap);
    ShowPicture(ImageEnView1, LiveBitmap);
    ProcessFrame();
    SetStatusText(QString::asprintf("%d msec", int(elapsed.elapsed())), 2);
    Timer2->start();
}

void TLumoMainForm::ProcessFrame()
{
    Pipeline.ProcessFrame(LiveBitmap, LiveCapturedUs, StreamControl->ScreenOnly());
}

void TLumoMainForm::DrawSimilarityGraph(double similarity)
{
    Pipeline.DrawSimilarityGraph(similarity);
}

void TLumoMainForm::Timer1Timer()
{
    Pipeline.Timer1Timer();
}

void TLumoMainForm::ConnectFrameSettings()
{
    // Signals that also fire when code sets a value, so that loading the
    // settings reaches the copy as the operator's changes do.
    const auto update = [this](auto&&...) { UpdateFrameSettings(); };
    for (QComboBox* box : {ComboBox5, ComboBoxTimeStampPosition, ComboBoxTimeStampSize,
                           static_cast<QComboBox*>(ComboBoxTimeStampColor), ComboBoxComment, ComboBoxSize,
                           static_cast<QComboBox*>(ColorBoxCommentColor), ComboBoxScreenCaptureSource, ComboBox3})
        connect(box, &QComboBox::currentIndexChanged, this, update);
    for (QSpinBox* edit : {SendTimeEdit, JpegQualityEdit, JpegSmoothEdit})
        connect(edit, &QSpinBox::valueChanged, this, update);
    connect(TrackBar2, &QSlider::valueChanged, this, update);
    connect(EditComment, &QLineEdit::textChanged, this, update);
    connect(IsRecCamCheckBox, &QCheckBox::toggled, this, update);
    UpdateFrameSettings();
}

void TLumoMainForm::UpdateFrameSettings()
{
    TFrameSettings& s = Pipeline.Settings;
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
    s.Record = IsRecCamCheckBox->isChecked();
    s.RecordMode = ComboBox3->currentIndex();
}

// --- the window's side of the pipeline's seams ---------------------------------

void TLumoMainForm::TFrameViewSeam::ShowLive(const lumora::image::TIEBitmap& frame)
{
    form_.ShowPicture(form_.ImageEnView1, frame);
}

void TLumoMainForm::TFrameViewSeam::ShowDifference(const lumora::image::TIEBitmap& map)
{
    // A hidden page ignores the repaint, but its view must not keep old rows.
    form_.ShowPicture(form_.ImageEnView2, map);
}

QSize TLumoMainForm::TFrameViewSeam::GraphViewSize() const
{
    return form_.ImageEnView3->size();
}

void TLumoMainForm::TFrameViewSeam::ShowGraph(const lumora::image::TIEBitmap& graph)
{
    form_.ShowPicture(form_.ImageEnView3, graph);
}

void TLumoMainForm::TFrameViewSeam::ShowLevel(int shown)
{
    form_.TrackBar2->SetSelStart(shown);
}

void TLumoMainForm::TFrameViewSeam::ShowSendState(const char* text)
{
    form_.SetStatusText(QString::fromLatin1(text), 1);
}

void TLumoMainForm::TFrameViewSeam::ShowRecordingError(const std::string& message)
{
    lumora::PostErrorMessage(QString::fromStdString(message));
}

void TLumoMainForm::TTimer1Seam::Start()
{
    form_.Timer1->start();
}

void TLumoMainForm::TTimer1Seam::Stop()
{
    form_.Timer1->stop();
}

bool TLumoMainForm::TTimer1Seam::Active() const
{
    return form_.Timer1->isActive();
}

void TLumoMainForm::TFrameSlotOutlet::StoreFrame(std::span<const std::uint8_t> jpeg)
{
    if (form_.viewers_ != nullptr)
        form_.viewers_->StoreFrame(jpeg, 0);
}

void TLumoMainForm::TFrameSlotOutlet::MarkFrameReady(bool value)
{
    if (form_.viewers_ != nullptr)
        form_.viewers_->MarkFrameReady(value);
}

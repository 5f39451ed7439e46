// Capture devices and video formats; the distribute and screen buttons and the
// include-sound box drive the stream control (server/StreamControl.h), which
// reaches the window's camera, AVI file and controls through StreamWindow.
#include "server/LumoServerMainUnit.h"

#include "platform/capture/VideoCapture.h"
#include "server/CapturePropertyDialog.h"
#include "server/StreamSound.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/HandlerGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace {

// The priority that ComboBox4 chooses; a typed text that names no item leaves it.
lumora::TPriorityClass ChosenPriority(const QComboBox* box)
{
    // A typed text leaves the index on the last chosen item, so the text is compared with that
    // item. For example, index 1 with text that differs from item 1 gives Normal, not High.
    int index = box->currentIndex();
    if (index < 0 || box->currentText() != box->itemText(index))
        return lumora::TPriorityClass::Normal;
    switch (index) {
    case 1: return lumora::TPriorityClass::High;
    case 2: return lumora::TPriorityClass::RealTime;
    default: return lumora::TPriorityClass::Normal;
    }
}

} // namespace

// The capture object is created on first use, and its callbacks are set once. Each new frame runs
// the frame handler under RunGuarded, so an exception from one frame stays in that call. Capture
// errors are shown as messages.
lumora::capture::TVideoCapture& TLumoMainForm::VideoCapture()
{
    if (!DShow) {
        DShow = lumora::capture::CreateVideoCapture();
        DShow->OnNewFrame = [this] { lumora::RunGuarded([this] { ImageEnView1DShowNewFrame(); }); };
        DShow->OnError = [](const std::string& message) { lumora::ShowErrorMessage(QString::fromStdString(message)); };
    }
    return *DShow;
}

QStringList TLumoMainForm::CaptureDeviceNames()
{
    QStringList names;
    for (const auto& name : VideoCapture().VideoInputs())
        names << QString::fromStdString(name);
    return names;
}

// An existing connection is left as it is, so a new ComboBox1 choice takes effect only on the next
// connection, after a disconnect.
void TLumoMainForm::ConnectCamera()
{
    lumora::capture::TVideoCapture& cap = VideoCapture();
    if (cap.Connected())
        return;
    cap.SetVideoInput(ComboBox1->currentIndex(), 0);
    cap.SetEnableSampleGrabber(true);
    cap.Connect();
}

void TLumoMainForm::DisconnectCamera()
{
    VideoCapture().Disconnect();
}

// The device is connected if needed and given the width and height of ListBox1's chosen line. The
// format it then reports is shown in status panel 0 before it runs.
void TLumoMainForm::StartCamera()
{
    ConnectCamera();
    lumora::capture::TVideoCapture& cap = VideoCapture();
    const lumora::capture::TVideoFormat chosen = cap.VideoFormats(ListBox1->currentRow());
    // The device keeps its pixel format whatever the chosen line names.
    cap.SetCurrentVideoFormat(chosen.MaxWidth, chosen.MaxHeight, std::string());
    int width = 0, height = 0;
    std::string name;
    // The format is read back, so the status shows what the device reports rather than what was
    // requested.
    cap.GetCurrentVideoFormat(width, height, name);
    SetStatusText(QStringLiteral("%1x%2 %3").arg(width).arg(height).arg(QString::fromStdString(name)), 0);
    cap.Run();
}

void TLumoMainForm::StopCamera()
{
    DisconnectCamera();
}

// The device is connected just long enough to list its formats and input sources, then
// disconnected. This also closes a connection left open by the camera settings dialog.
void TLumoMainForm::RefreshVideoFormats()
{
    ConnectCamera();
    lumora::capture::TVideoCapture& cap = VideoCapture();
    const int keep = std::max(0, ListBox1->currentRow());
    ListBox1->clear();
    const int count = cap.VideoFormatsCount();
    for (int i = 0; i < count; ++i)
        ListBox1->addItem(QString::fromStdString(lumora::capture::FormatLine(cap.VideoFormats(i))));
    // The previous row is kept where the new list allows. For example, row 3 with 2 new formats
    // gives min(1, 3) = 1, no prior row counts as 0, and an empty list gives -1, which clears the
    // selection.
    ListBox1->setCurrentRow(std::min(count - 1, keep));
    ComboBox2->clear();
    for (const auto& source : cap.VideoInputSources())
        ComboBox2->addItem(QString::fromStdString(source));
    // The source index is asked of the device only when it lists sources. With none, nothing is
    // selected and the box is disabled.
    ComboBox2->setCurrentIndex(ComboBox2->count() > 0 ? cap.VideoInputSource() : -1);
    ComboBox2->setEnabled(ComboBox2->count() > 0);
    DisconnectCamera();
}

void TLumoMainForm::ComboBox1Change()
{
    RefreshVideoFormats();
}

void TLumoMainForm::ComboBox2Change()
{
    VideoCapture().SetVideoInputSource(ComboBox2->currentIndex());
}

void TLumoMainForm::BitBtn1Click()
{
    ConnectCamera();
    // The device stays open afterwards, until the next refresh or stream stop.
    TCapturePropertyDialog dialog(VideoCapture(), ComboBox1->currentText(), this);
    dialog.exec();
}

// The one StreamWindow adapter fills three of the stream control's seams. The callback resets the
// pipeline's detection, which the header describes as what a stream start does. The control
// receives the sound seam current at this point, and SetSoundWindow replaces it later.
void TLumoMainForm::BuildStreamControl()
{
    streamWindow_ = std::make_unique<StreamWindow>(*this);
    StreamControl = std::make_unique<lumora::TStreamControl>(
        *streamWindow_, *streamWindow_, *sound_, *streamWindow_, processPriority_, [this] { Pipeline.ResetDetection(); });
}

void TLumoMainForm::SpeedButton1Click()
{
    // The button has already toggled by the time clicked fires, so the checked state is the one
    // the operator just asked for.
    StreamControl->DistributeClick(SpeedButton1->isChecked());
}

void TLumoMainForm::SpeedButton2Click()
{
    StreamControl->ScreenButtonClick(SpeedButton2->isChecked());
}

void TLumoMainForm::SoundCheckClick()
{
    StreamControl->SoundCheckClick();
}

void TLumoMainForm::CreateAviFile()
{
    // Cinepak at 10 frames per second (a camera stream sets its own rate once it
    // runs); an existing file is replaced.
    AviWriter.CreateAVIFile(AviFilenameEdit->Text().toStdString(), 10, "cvid");
}

void TLumoMainForm::CloseAviFile()
{
    AviWriter.CloseAVIFile();
}

bool TLumoMainForm::AviFileOpen() const
{
    return AviWriter.IsOpen();
}

// This is true when at least one video format is listed, which StartCamera needs to have a line to
// choose.
bool TLumoMainForm::StreamWindow::FormatListed() const
{
    return form_.ListBox1->count() > 0;
}

void TLumoMainForm::StreamWindow::StartCamera()
{
    form_.StartCamera();
}

void TLumoMainForm::StreamWindow::StopCamera()
{
    form_.StopCamera();
}

void TLumoMainForm::StreamWindow::PauseCamera()
{
    form_.VideoCapture().Pause();
}

void TLumoMainForm::StreamWindow::RunCamera()
{
    form_.VideoCapture().Run();
}

lumora::capture::TFrameRate TLumoMainForm::StreamWindow::CameraFrameRate()
{
    return form_.VideoCapture().CurrentFrameRate();
}

void TLumoMainForm::StreamWindow::CreateAviFile()
{
    form_.CreateAviFile();
}

// The rate is passed on as frames over seconds, as the capture device reports it.
void TLumoMainForm::StreamWindow::SetAviFrameRate(lumora::capture::TFrameRate rate)
{
    form_.AviWriter.SetFrameRate(rate.Frames, rate.Seconds);
}

bool TLumoMainForm::StreamWindow::AviFileOpen() const
{
    return form_.AviFileOpen();
}

void TLumoMainForm::StreamWindow::CloseAviFile()
{
    form_.CloseAviFile();
}

bool TLumoMainForm::StreamWindow::SoundIncluded() const
{
    return form_.SoundCheck->isChecked();
}

bool TLumoMainForm::StreamWindow::RecordAvi() const
{
    return form_.IsRecCamCheckBox->isChecked();
}

lumora::TPriorityClass TLumoMainForm::StreamWindow::ChosenPriority() const
{
    // The leading :: selects the free function in the anonymous namespace rather than this member
    // of the same name.
    return ::ChosenPriority(form_.ComboBox4);
}

void TLumoMainForm::StreamWindow::SetScreenTimer(bool on)
{
    // Timer2's 100 ms ticks run Timer2Timer, which takes and processes one screen frame per tick.
    if (on)
        form_.Timer2->start();
    else
        form_.Timer2->stop();
}

void TLumoMainForm::StreamWindow::EnableTaggedControls(bool enabled)
{
    form_.EnableTaggedControls(enabled);
}

void TLumoMainForm::StreamWindow::EnableScreenButton(bool enabled)
{
    form_.SpeedButton2->setEnabled(enabled);
}

void TLumoMainForm::StreamWindow::ReleaseScreenButton()
{
    // Setting the state runs no click handler.
    form_.SpeedButton2->setChecked(false);
}

void TLumoMainForm::StreamWindow::ShowPage(lumora::TStreamPage page)
{
    // Any page other than Screen selects the settings page, TabSheet3.
    form_.PageControl2->setCurrentWidget(page == lumora::TStreamPage::Screen ? form_.TabSheet6 : form_.TabSheet3);
}

void TLumoMainForm::StreamWindow::SetWaitCursor(bool wait)
{
    if (wait)
        form_.setCursor(Qt::WaitCursor);
    else
        form_.unsetCursor();
}

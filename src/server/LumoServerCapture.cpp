// Capture devices, video formats and the distribute and screen buttons.
//
// States of the stream (SpeedButton1 down = streaming):
//   idle                  up    no frames; device closed, Timer2 off   SpeedButton2 disabled, up
//   camera                down  the running device                    enabled, up
//   camera replaced by    down  Timer2; the device is paused           enabled, down
//     screen
//   screen only           down  Timer2 (no format was listed)          disabled, up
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

void TLumoMainForm::StartCamera()
{
    ConnectCamera();
    lumora::capture::TVideoCapture& cap = VideoCapture();
    const lumora::capture::TVideoFormat chosen = cap.VideoFormats(ListBox1->currentRow());
    // The device keeps its pixel format whatever the chosen line names.
    cap.SetCurrentVideoFormat(chosen.MaxWidth, chosen.MaxHeight, std::string());
    int width = 0, height = 0;
    std::string name;
    cap.GetCurrentVideoFormat(width, height, name);
    SetStatusText(QStringLiteral("%1x%2 %3").arg(width).arg(height).arg(QString::fromStdString(name)), 0);
    cap.Run();
}

void TLumoMainForm::StopCamera()
{
    DisconnectCamera();
}

void TLumoMainForm::RefreshVideoFormats()
{
    ConnectCamera();
    lumora::capture::TVideoCapture& cap = VideoCapture();
    const int keep = std::max(0, ListBox1->currentRow());
    ListBox1->clear();
    const int count = cap.VideoFormatsCount();
    for (int i = 0; i < count; ++i)
        ListBox1->addItem(QString::fromStdString(lumora::capture::FormatLine(cap.VideoFormats(i))));
    ListBox1->setCurrentRow(std::min(count - 1, keep));
    ComboBox2->clear();
    for (const auto& source : cap.VideoInputSources())
        ComboBox2->addItem(QString::fromStdString(source));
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

void TLumoMainForm::SpeedButton1Click()
{
    lumora::IStreamSound& sound = lumora::StreamSound();
    if (SpeedButton1->isChecked()) {
        SavedPriorityClass = lumora::GetProcessPriority();
        lumora::SetPriorityClass(ChosenPriority(ComboBox4));
        setCursor(Qt::WaitCursor);
        Pipeline.ResetDetection();
        ScreenOnly = ListBox1->count() == 0;
        if (IsRecCamCheckBox->isChecked())
            CreateAviFile();
        if (ScreenOnly) {
            Timer2->start();
        } else {
            StartCamera();
            // A camera recording plays at the camera's own pace (the screen's stays
            // at 10): the file's header is written with its first frame, which can
            // only come after this step.
            const lumora::capture::TFrameRate rate = VideoCapture().CurrentFrameRate();
            if (AviWriter.IsOpen() && rate.Known())
                AviWriter.SetFrameRate(rate.Frames, rate.Seconds);
        }
        if (SoundCheck->isChecked())
            lumora::StartStreamSound();
        EnableTaggedControls(false);
        sound.SetControlsEnabled(false);
        if (!ScreenOnly)
            SpeedButton2->setEnabled(true);
        unsetCursor();
    } else {
        setCursor(Qt::WaitCursor);
        if (SpeedButton2->isChecked()) {
            Timer2->stop();
            SpeedButton2->setChecked(false);
        }
        if (ScreenOnly)
            Timer2->stop();
        else
            StopCamera();
        // Also a file left open by a start that failed after creating it.
        if (IsRecCamCheckBox->isChecked() || AviFileOpen())
            CloseAviFile();
        if (SoundCheck->isChecked())
            sound.StopSound();
        EnableTaggedControls(true);
        sound.SetControlsEnabled(true);
        if (!ScreenOnly)
            SpeedButton2->setEnabled(false);
        unsetCursor();
        lumora::RestoreProcessPriority(SavedPriorityClass);
    }
}

void TLumoMainForm::SpeedButton2Click()
{
    if (SpeedButton2->isChecked()) {
        if (SpeedButton1->isChecked())
            VideoCapture().Pause();
        Timer2->start();
        PageControl2->setCurrentWidget(TabSheet6);
    } else {
        Timer2->stop();
        if (SpeedButton1->isChecked())
            VideoCapture().Run();
        PageControl2->setCurrentWidget(TabSheet3);
    }
}

void TLumoMainForm::SoundCheckClick()
{
    if (!SpeedButton1->isChecked())
        return;
    lumora::IStreamSound& sound = lumora::StreamSound();
    if (SoundCheck->isChecked() && !sound.Running())
        lumora::StartStreamSound();
    else if (!SoundCheck->isChecked() && sound.Running())
        sound.StopSound();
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

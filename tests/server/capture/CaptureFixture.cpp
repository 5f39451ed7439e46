/*
 * Builds the main window over synthetic capture devices, with the INI file in a temporary folder
 * and a recorder as sound window. The constructor installs the device factory before the window
 * exists and passes the INI path to it as argv[1]; Close frees the window, and the destructor then
 * removes the factory.
 */
#include "CaptureFixture.h"

#include <QListWidget>

#include <linux/videodev2.h>

namespace lumora::test {

std::vector<lumora::capture::SyntheticCapture::Device> TwoCameras()
{
    lumora::capture::TControl brightness;
    brightness.Id = V4L2_CID_BRIGHTNESS;
    brightness.Name = "Brightness";
    brightness.Minimum = 0;
    brightness.Maximum = 255;
    brightness.Default = 128;
    lumora::capture::TControl flip;
    flip.Id = V4L2_CID_HFLIP;
    flip.Name = "Horizontal Flip";
    flip.Type = lumora::capture::TControl::Kind::Boolean;
    flip.Maximum = 1;
    return {
        {"Cam A",
         {{"YUYV", 320, 240, 320, 240}, {"YUYV", 640, 480, 640, 480}, {"MJPG", 160, 120, 1280, 720}},
         {"Composite", "S-Video"},
         {brightness, flip}},
        {"Cam B", {{"YUYV", 176, 144, 176, 144}, {"RGB3", 352, 288, 352, 288}}, {}, {}},
    };
}

CaptureFixture::CaptureFixture(std::vector<lumora::capture::SyntheticCapture::Device> devices, const std::string& ini)
    : iniPath_(dir.File("server.ini"))
{
    if (!ini.empty())
        WriteWholeFile(iniPath_, ini);
    // devices is copied into the lambda, so each call makes a fresh device from the same list and
    // device_ points at the newest.
    lumora::capture::SetVideoCaptureFactoryForTesting([this, devices] {
        auto d = std::make_unique<lumora::capture::SyntheticCapture>(devices);
        device_ = d.get();
        return d;
    });
    ShownErrors().clear();
    char prog[] = "LumoraServer";
    char* argv[] = {prog, iniPath_.data()};
    form_ = std::make_unique<TLumoMainForm>(2, argv, &viewers);
    form_->SetSoundWindow(nullptr, &sound);
    form_->show();
}

CaptureFixture::~CaptureFixture()
{
    Close();
    lumora::capture::SetVideoCaptureFactoryForTesting(nullptr);
}

void CaptureFixture::Close()
{
    if (!form_)
        return;
    form_->close();
    form_.reset();
    // The window owned the device, so the pointer goes with it; a second Close returns at once.
    device_ = nullptr;
}

std::vector<std::string> CaptureFixture::FormatLines() const
{
    std::vector<std::string> lines;
    for (int i = 0; i < form_->ListBox1->count(); ++i)
        lines.push_back(form_->ListBox1->item(i)->text().toStdString());
    return lines;
}

} // namespace lumora::test

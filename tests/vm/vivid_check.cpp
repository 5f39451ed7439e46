// Runs inside a virtual machine with the kernel's virtual camera driver loaded
// and checks the capture layer against it: the device is listed, its formats and
// inputs are read, a format is set, 30 frames arrive as BGR pictures of that size,
// an input is routed and a control changes. Prints one line per check and
// "VIVID_CHECK_RESULT=<failures>" at the end.
#include "platform/capture/SysIo.h"
#include "platform/capture/V4L2Capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

int Run()
{
    capture::V4L2Capture cap(capture::RealSysIo());
    const auto& names = cap.VideoInputs();
    int index = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::printf("device %zu: %s\n", i, names[i].c_str());
        if (index < 0 && names[i].find("vivid") != std::string::npos)
            index = static_cast<int>(i);
    }
    Check(index >= 0, "the virtual camera is listed by name");
    if (index < 0)
        return failures;
    cap.SetVideoInput(index);
    cap.Connect();
    Check(cap.Connected(), "the device connects");

    // Pick a discrete size smaller than the driver's default, so that setting it shows.
    int chosen = -1;
    for (int i = 0; i < cap.VideoFormatsCount(); ++i) {
        auto f = cap.VideoFormats(i);
        if (i < 8)
            std::printf("format %d: %s\n", i, capture::FormatLine(f).c_str());
        if (chosen < 0 && f.Format == "YUYV" && f.MaxWidth < 640 && f.MaxWidth >= 160)
            chosen = i;
    }
    Check(cap.VideoFormatsCount() > 0, std::to_string(cap.VideoFormatsCount()) + " format entries are read");
    auto sources = cap.VideoInputSources();
    for (std::size_t i = 0; i < sources.size(); ++i)
        std::printf("input %zu: %s\n", i, sources[i].c_str());
    Check(sources.size() >= 2, "input sources are read");

    int wantW = 320, wantH = 240;
    if (chosen >= 0) {
        wantW = cap.VideoFormats(chosen).MaxWidth;
        wantH = cap.VideoFormats(chosen).MaxHeight;
    }
    cap.SetCurrentVideoFormat(wantW, wantH, "");
    int w = 0, h = 0;
    std::string name;
    cap.GetCurrentVideoFormat(w, h, name);
    std::printf("current format: %dx%d %s\n", w, h, name.c_str());
    Check(w == wantW && h == wantH, "the format is set to " + std::to_string(wantW) + "x" + std::to_string(wantH));

    int frames = 0, rightSize = 0;
    image::TIEBitmap frame;
    std::string error;
    cap.SetEnableSampleGrabber(true);
    cap.OnNewFrame = [&] {
        if (!cap.GetSample(frame))
            return;
        ++frames;
        if (frame.Width() == wantW && frame.Height() == wantH
            && frame.PixelFormat() == image::TIEPixelFormat::ie24RGB)
            ++rightSize;
    };
    cap.OnError = [&](const std::string& e) { error = e; };
    cap.Run();
    Check(cap.Running(), "the stream runs");
    WaitFor([&] { return frames >= 30 || !error.empty(); }, 60000);
    Check(frames >= 30 && rightSize == frames,
          std::to_string(frames) + " frames arrived, " + std::to_string(rightSize) + " of them 24-bit pictures of the set size");
    Check(error.empty(), "no stream error " + error);
    cap.Pause();

    cap.SetVideoInputSource(1);
    Check(cap.VideoInputSource() == 1, "input 1 is routed");
    cap.SetVideoInputSource(0);
    Check(cap.VideoInputSource() == 0, "input 0 is routed back");

    bool changed = false;
    for (const auto& c : cap.Controls()) {
        if (c.Type != capture::TControl::Kind::Integer || c.ReadOnly || c.Name != "Brightness")
            continue;
        std::int32_t before = 0, after = 0;
        cap.GetControl(c.Id, before);
        std::int32_t target = before == c.Minimum ? c.Minimum + c.Step : c.Minimum;
        changed = cap.SetControl(c.Id, target) && cap.GetControl(c.Id, after) && after == target;
        std::printf("Brightness %d -> %d\n", before, after);
    }
    Check(changed, "a control changes");
    cap.Disconnect();
    Check(!cap.Connected(), "the device disconnects");
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int result = Run();
    std::printf("VIVID_CHECK_RESULT=%d\n", result);
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

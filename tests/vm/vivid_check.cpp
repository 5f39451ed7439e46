// Runs inside a virtual machine with the kernel's virtual camera driver loaded
// and checks the capture layer against it: the device is listed, its formats and
// inputs are read, a format is set, 30 frames arrive as BGR pictures of that size
// with their capture times,
// raw Bayer formats (8 and 16 bits) stream the driver's colour bars in their colours, an input
// is routed and a control changes. Prints one line per check and
// "VIVID_CHECK_RESULT=<failures>" at the end.
#include "common/SteadyClock.h"
#include "platform/capture/SysIo.h"
#include "platform/capture/V4L2Capture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

// Streams until count frames arrived (or an error, or a minute passed); the last
// frame is left in frame. Returns how many arrived, and how many were 24-bit
// pictures of w x h. timed counts the frames captured after the frame before
// and before they were fetched.
std::pair<int, int> Stream(lumora::capture::V4L2Capture& cap, int count, int w, int h, lumora::image::TIEBitmap& frame,
                           std::string& error, int* timed = nullptr)
{
    int frames = 0, rightSize = 0;
    std::int64_t last = 0;
    cap.SetEnableSampleGrabber(true);
    cap.OnNewFrame = [&] {
        std::int64_t captured = 0;
        if (!cap.GetSample(frame, captured))
            return;
        const std::int64_t fetched = lumora::SteadyMicros();
        if (timed != nullptr && captured > last && captured <= fetched && fetched - captured < 2'000'000)
            ++*timed;
        last = captured;
        ++frames;
        if (frame.Width() == w && frame.Height() == h && frame.PixelFormat() == lumora::image::TIEPixelFormat::ie24RGB)
            ++rightSize;
    };
    cap.OnError = [&](const std::string& e) { error = e; };
    cap.Run();
    Check(cap.Running(), "the stream runs");
    WaitFor([&] { return frames >= count || !error.empty(); }, 60000);
    cap.Pause();
    cap.OnNewFrame = nullptr;
    return {frames, rightSize};
}

// The driver's default picture is eight vertical colour bars: white, yellow,
// cyan, green, magenta, red, blue, black (with the text overlay switched off).
// True when the centre of bar i in the middle row has its lit channels well
// above its dark ones.
bool BarIs(const lumora::image::TIEBitmap& frame, int i, bool red, bool green, bool blue)
{
    const int x = (2 * i + 1) * frame.Width() / 16;
    const std::uint8_t* p = frame.Scanline(frame.Height() / 2) + 3 * x;
    std::printf("bar %d: B %d G %d R %d\n", i, p[0], p[1], p[2]);
    const int lit[3] = {blue, green, red};
    int litMin = 255, darkMax = 0;
    for (int c = 0; c < 3; ++c)
        lit[c] ? litMin = std::min<int>(litMin, p[c]) : darkMax = std::max<int>(darkMax, p[c]);
    return litMin > darkMax + 40;
}

int Run()
{
    lumora::capture::V4L2Capture cap(lumora::capture::RealSysIo());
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
    std::string offered;
    for (int i = 0; i < cap.VideoFormatsCount(); ++i) {
        auto f = cap.VideoFormats(i);
        if (offered.find(" " + f.Format + " ") == std::string::npos)
            offered += " " + f.Format + " ";
        if (i < 8)
            std::printf("format %d: %s\n", i, lumora::capture::FormatLine(f).c_str());
        if (chosen < 0 && f.Format == "YUYV" && f.MaxWidth < 640 && f.MaxWidth >= 160)
            chosen = i;
    }
    std::printf("pixel formats:%s\n", offered.c_str());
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

    lumora::image::TIEBitmap frame;
    std::string error;
    int timed = 0;
    auto [frames, rightSize] = Stream(cap, 30, wantW, wantH, frame, error, &timed);
    Check(frames >= 30 && rightSize == frames,
          std::to_string(frames) + " frames arrived, " + std::to_string(rightSize) + " of them 24-bit pictures of the set size");
    Check(timed == frames, std::to_string(timed) + " frames were captured in order, each before it was fetched");
    Check(error.empty(), "no stream error " + error);

    // Raw Bayer formats of the same size, 8 and 16 bits: demosaicked in the right colours.
    for (const auto& kinds : {std::vector<std::string>{"BA81", "GBRG", "GRBG", "RGGB"},
                              std::vector<std::string>{"BYR2", "GB16", "GR16", "RG16"}}) {
        std::string bayer;
        for (int i = 0; i < cap.VideoFormatsCount() && bayer.empty(); ++i)
            for (const auto& k : kinds)
                if (cap.VideoFormats(i).Format == k)
                    bayer = k;
        Check(!bayer.empty(), "a Bayer format like " + kinds[0] + " is offered");
        if (bayer.empty())
            continue;
        cap.SetCurrentVideoFormat(wantW, wantH, bayer);
        cap.GetCurrentVideoFormat(w, h, name);
        std::printf("current format: %dx%d %s\n", w, h, name.c_str());
        Check(name == bayer && w == wantW && h == wantH, "the format is set to " + bayer);
        const lumora::capture::TFrameRate rate = cap.CurrentFrameRate();
        std::printf("frame rate: %d/%d\n", rate.Frames, rate.Seconds);
        Check(rate.Known(), "the device reports a frame rate");
        for (const auto& c : cap.Controls())
            if (c.Name == "OSD Text Mode")
                cap.SetControl(c.Id, c.Maximum); // no text over the bars
        auto [bayerFrames, bayerRight] = Stream(cap, 10, wantW, wantH, frame, error);
        Check(bayerFrames >= 10 && bayerRight == bayerFrames,
              std::to_string(bayerFrames) + " " + bayer + " frames arrived as 24-bit pictures of the set size");
        Check(error.empty(), "no stream error " + error);
        const bool bars = bayerFrames > 0 && BarIs(frame, 1, true, true, false) & BarIs(frame, 2, false, true, true)
                          & BarIs(frame, 5, true, false, false) & BarIs(frame, 6, false, false, true);
        Check(bars, "the " + bayer + " frame shows yellow, cyan, red and blue bars");
    }

    cap.SetVideoInputSource(1);
    Check(cap.VideoInputSource() == 1, "input 1 is routed");
    cap.SetVideoInputSource(0);
    Check(cap.VideoInputSource() == 0, "input 0 is routed back");

    bool changed = false;
    for (const auto& c : cap.Controls()) {
        if (c.Type != lumora::capture::TControl::Kind::Integer || c.ReadOnly || c.Name != "Brightness")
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

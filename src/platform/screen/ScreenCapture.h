#pragma once
// X11 screen capture into the 24-bit working picture, with the mouse arrow
// drawn in. The capturer owns its own display connection, separate from the
// toolkit's, and is used from one thread.
#include "platform/image/IEBitmap.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lumora::screen {

class EScreenError : public lumora::image::EImageError {
public:
    using lumora::image::EImageError::EImageError;
};

enum class TCaptureSource {
    Desktop = 0,          // the whole root window
    ForegroundWindow = 1, // the active window with its frame
    ClientArea = 2,       // the active window without its frame
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

class TScreenCapturer {
public:
    // Opens display (nullptr: $DISPLAY); throws EScreenError when it cannot.
    explicit TScreenCapturer(const char* display = nullptr);
    ~TScreenCapturer();
    TScreenCapturer(const TScreenCapturer&) = delete;
    TScreenCapturer& operator=(const TScreenCapturer&) = delete;

    // Captures the source into out as a 24-bit picture of the area's size.
    // Without an active window the whole desktop is taken.
    void Capture(TCaptureSource source, lumora::image::TIEBitmap& out, bool drawCursor = true);

    // The area the source names, in root coordinates, clipped to the screen.
    TRect SourceRect(TCaptureSource source);

    bool UsesSharedMemory() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// BGRX rows (4 bytes a pixel) to BGR rows (3 bytes); vectorised where the
// processor allows. Exposed for the tests that compare it with the plain loop.
void BgrxToBgr(const std::uint8_t* src, std::uint8_t* dst, int pixels);
void BgrxToBgrScalar(const std::uint8_t* src, std::uint8_t* dst, int pixels);

} // namespace lumora::screen

#pragma once
// The viewer's sound road as the request loop sees it: the format of the
// connection, then every sound reply. Kept behind this small interface so the
// loop runs and is tested without a sound device.
#include <cstddef>
#include <cstdint>
#include <memory>

class TViewerSound {
public:
    virtual ~TViewerSound() = default;
    // A FormatReply payload: becomes the converter's input format; the output
    // device is opened when it is not yet open and the conversion chain built
    // for this format.
    virtual void Start(const std::uint8_t* format, std::size_t size) = 0;
    // One SoundReply: converted and queued for playback before it returns.
    // A failure of the conversion itself raises the audio components' conversion error.
    virtual void Play(const std::uint8_t* data, std::size_t size) = 0;
};

// The real road: the converter and the wave output.
std::unique_ptr<TViewerSound> MakeDeviceSound();

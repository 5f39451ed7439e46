#pragma once
// The viewer's sound road as the request loop sees it: the format of the
// connection, then every sound reply. Kept behind this small interface so the
// loop runs and is tested without a sound device.
#include "client/PlayoutBuffer.h"
#include "client/SoundSlicer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace lumora {
class TdeAudioConvertor;
class TdeAudioOut;
}

class TViewerSound {
public:
    virtual ~TViewerSound() = default;
    // A FormatReply payload: becomes the converter's input format; the output
    // device is opened when it is not yet open and the conversion chain built
    // for this format.
    virtual void Start(const std::uint8_t* format, std::size_t size) = 0;
    // One SoundReply: converted and queued for playback before it returns.
    // A failure of the conversion itself raises EACMConversionError.
    virtual void Play(const std::uint8_t* data, std::size_t size) = 0;
    // The largest SoundReply the connection's format allows: no reply of the
    // server comes near it (it never holds more than three seconds), and a
    // larger one is refused before it is read.
    virtual std::uint32_t MaxPlaySize() const { return MaxSoundReply; }

    // The bound whatever the format says.
    static constexpr std::uint32_t MaxSoundReply = 2u * 1024 * 1024;
    // Seconds of the format's average bytes per second a reply may hold.
    static constexpr std::uint32_t SoundReplySeconds = 4;
};

// The real road: the converter PlayConvert decompresses to the format of the
// wave output deAudioOut (44100 Hz, 16-bit, mono PCM, at most 20 buffers queued);
// between them the playout buffer keeps the delay steady. The buffer is served
// when a reply comes, when the device has played a buffer, and every 10 ms.
class TDeviceSound : public TViewerSound {
public:
    TDeviceSound();
    ~TDeviceSound() override;

    void Start(const std::uint8_t* format, std::size_t size) override;
    void Play(const std::uint8_t* data, std::size_t size) override;
    std::uint32_t MaxPlaySize() const override { return maxPlaySize_; }

    // Microseconds of a steady clock; tests may script it.
    std::function<std::int64_t()> Clock;
    const lumora::TPlayoutBuffer& Playout() const { return playout_; }

    lumora::TdeAudioConvertor* PlayConvert() const { return playConvert_.get(); }
    lumora::TdeAudioOut* deAudioOut() const { return audioOut_.get(); }

private:
    void PlayConvertAudioConverted(const void* audioData, std::int32_t audioDataSize);
    void Serve();
    void RestartAfterStall(std::int64_t now);
    lumora::TDeviceDelay DeviceDelay() const;

    // All on the UI thread.
    std::unique_ptr<lumora::TdeAudioOut> audioOut_;
    std::unique_ptr<lumora::TdeAudioConvertor> playConvert_;
    lumora::TSoundSlicer slicer_;
    lumora::TPlayoutBuffer playout_;
    std::unique_ptr<QTimer> serveTimer_;
    std::vector<std::int16_t> reply_;   // the converted sound of the reply in hand, reused, at most useful_ frames
    std::size_t useful_ = 0;            // frames of a reply that can still play in time
    std::size_t cut_ = 0;               // frames of the reply in hand left out as too old
    double framesPerByte_ = 0;          // output frames per input byte, once seen
    std::uint32_t maxPlaySize_ = MaxSoundReply;
    std::int64_t served_ = 0;           // when the device was last looked after, us
};

std::unique_ptr<TViewerSound> MakeDeviceSound();

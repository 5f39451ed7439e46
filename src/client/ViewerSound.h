#pragma once
// The viewer's sound road as the request loop sees it: the format of the
// connection, then every sound reply. Kept behind this small interface so the
// loop runs and is tested without a sound device.
#include "client/SoundSlicer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
};

// The real road: the converter PlayConvert decompresses to the format of the
// wave output deAudioOut (44100 Hz, 16-bit, mono PCM, at most 20 buffers queued).
class TDeviceSound : public TViewerSound {
public:
    TDeviceSound();
    ~TDeviceSound() override;

    void Start(const std::uint8_t* format, std::size_t size) override;
    void Play(const std::uint8_t* data, std::size_t size) override;

    lumora::TdeAudioConvertor* PlayConvert() const { return playConvert_.get(); }
    lumora::TdeAudioOut* deAudioOut() const { return audioOut_.get(); }

private:
    void PlayConvertAudioConverted(const void* audioData, std::int32_t audioDataSize);

    // All on the UI thread.
    std::unique_ptr<lumora::TdeAudioOut> audioOut_;
    std::unique_ptr<lumora::TdeAudioConvertor> playConvert_;
    lumora::TSoundSlicer slicer_;
    std::vector<std::uint8_t> reply_;   // the converted sound of the reply in hand, reused
};

std::unique_ptr<TViewerSound> MakeDeviceSound();

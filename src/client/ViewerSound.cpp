#include "client/ViewerSound.h"

#include "common/Streams.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/deAudioOut.h"

TDeviceSound::TDeviceSound()
    : audioOut_(std::make_unique<lumora::TdeAudioOut>()), playConvert_(std::make_unique<lumora::TdeAudioConvertor>())
{
    audioOut_->SetAutoOpen(false);
    audioOut_->SetMaximumBuffers(20);
    audioOut_->SetBufferCount(0);
    lumora::TdeWaveFormat& f = *audioOut_->Format();
    f.SetPcm(44100, 1, 16);

    playConvert_->SetRequestRealTime(false);
    playConvert_->OnAudioConverted = [this](QObject*, const void* data, std::int32_t size, bool&) {
        PlayConvertAudioConverted(data, size);
    };
}

TDeviceSound::~TDeviceSound()
{
    // The converter goes first: nothing may reach the device while it closes.
    playConvert_.reset();
    audioOut_.reset();
}

void TDeviceSound::Start(const std::uint8_t* format, std::size_t size)
{
    // The payload replaces the start of the format buffer; the rest keeps its content.
    lumora::TMemoryStream stream;
    stream.WriteBuffer(format, std::int64_t(size));
    stream.Seek(0, lumora::TSeekOrigin::Beginning);
    playConvert_->FormatIn().ReadData(stream);
    audioOut_->SetActive(true);
    playConvert_->SetFormatOut(*audioOut_->Format());
    // A later connection may bring another codec: the chain is built anew for it.
    playConvert_->SetActive(false);
    playConvert_->SetActive(true);
    audioOut_->SetPaused(false);
    slicer_.Reset(playConvert_->FormatIn().BlockAlign());
}

// The reply goes through the converter in pieces its fixed buffers always take
// (one reply may hold seconds of sound queued during a stall); the converted
// pieces are collected and queued on the device as one block, so a long reply
// is not cut short by the limit on queued device buffers either.
void TDeviceSound::Play(const std::uint8_t* data, std::size_t size)
{
    reply_.clear();
    slicer_.Feed(data, size, [this](const std::uint8_t* piece, std::size_t n) {
        playConvert_->Convert(piece, std::int32_t(n));
    });
    if (!reply_.empty())
        audioOut_->PlayData(reply_.data(), std::int32_t(reply_.size()));
}

void TDeviceSound::PlayConvertAudioConverted(const void* audioData, std::int32_t audioDataSize)
{
    const auto* p = static_cast<const std::uint8_t*>(audioData);
    reply_.insert(reply_.end(), p, p + audioDataSize);
}

std::unique_ptr<TViewerSound> MakeDeviceSound()
{
    return std::make_unique<TDeviceSound>();
}

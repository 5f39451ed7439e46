#include "client/ViewerSound.h"

#include "common/Streams.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/deAudioOut.h"
#include "widgets/HandlerGuard.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr int kServeMs = 10;
// Longer than the device holds (300 ms), with room for a busy machine: the device ran dry.
constexpr std::int64_t kStallUs = 600000;
constexpr int kOutputRate = 44100;
constexpr std::size_t kPieceBytes = 16 * 1024;
} // namespace

TDeviceSound::TDeviceSound()
    : Clock([] {
          return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }),
      audioOut_(std::make_unique<lumora::TdeAudioOut>()), playConvert_(std::make_unique<lumora::TdeAudioConvertor>()),
      serveTimer_(std::make_unique<QTimer>()), useful_(playout_.UsefulFrames())
{
    audioOut_->SetAutoOpen(false);
    audioOut_->SetMaximumBuffers(20);
    audioOut_->SetBufferCount(0);
    lumora::TdeWaveFormat& f = *audioOut_->Format();
    f.SetPcm(kOutputRate, 1, 16);

    playConvert_->SetRequestRealTime(false);
    playConvert_->OnAudioConverted = [this](QObject*, const void* data, std::int32_t size, bool&) {
        PlayConvertAudioConverted(data, size);
    };
    reply_.reserve(useful_);
    serveTimer_->setInterval(kServeMs);
    QObject::connect(serveTimer_.get(), &QTimer::timeout, serveTimer_.get(), [this] { lumora::RunGuarded([this] { Serve(); }); });
}

TDeviceSound::~TDeviceSound()
{
    serveTimer_.reset();
    // The converter goes first: nothing may reach the device while it closes.
    playConvert_.reset();
    audioOut_.reset();
}

void TDeviceSound::Start(const std::uint8_t* format, std::size_t size)
{
    maxPlaySize_ = MaxSoundReply;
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
    const lumora::TdeWaveFormat& in = playConvert_->FormatIn();
    slicer_.Reset(in.BlockAlign());
    // A new connection: nothing of the last one waits, and its jitter is forgotten.
    playout_.Reset();
    framesPerByte_ = 0;
    const std::uint64_t bound = std::uint64_t(SoundReplySeconds) * in.AvgBytesPerSec() + 2u * in.BlockAlign();
    maxPlaySize_ = std::uint32_t(std::min<std::uint64_t>(bound, MaxSoundReply));
    serveTimer_->start();
}

lumora::TDeviceDelay TDeviceSound::DeviceDelay() const
{
    const lumora::wave::WaveOutDelay d = audioOut_->Delay();
    return {d.queued, d.total};
}

// The reply goes through the converter in pieces its fixed buffers always take
// (one reply may hold seconds of sound queued during a stall) and into the
// playout buffer. Sound older than the buffer could still play in time is left
// out before it is converted, in whole blocks of the format.
void TDeviceSound::Play(const std::uint8_t* data, std::size_t size)
{
    const lumora::TdeWaveFormat& in = playConvert_->FormatIn();
    const std::size_t block = std::max<std::size_t>(in.BlockAlign(), 1);
    // How many bytes make the useful sound: as the last replies converted, or
    // before any as the format says.
    const double perByte = framesPerByte_ > 0 ? framesPerByte_
                                              : double(kOutputRate) / double(std::max<std::uint32_t>(in.AvgBytesPerSec(), 1));
    const double keepBlocks = double(useful_) / perByte / double(block) + 1;
    std::size_t skip = 0;
    if (keepBlocks * double(block) < double(size))
        skip = (size - std::size_t(keepBlocks) * block) / block * block;
    reply_.clear();
    cut_ = 0;
    // The converter's stages size their buffers by the first piece they get:
    // pieces of at most kPieceBytes keep them small whatever the reply.
    const std::size_t most = std::max(block, kPieceBytes / block * block);
    for (std::size_t at = skip; at < size; at += most) {
        slicer_.Feed(data + at, std::min(most, size - at), [this](const std::uint8_t* piece, std::size_t n) {
            playConvert_->Convert(piece, std::int32_t(n));
        });
    }
    const std::size_t made = reply_.size() + cut_;
    if (made > 0 && size - skip >= block)
        framesPerByte_ = double(made) / double(size - skip);
    const std::size_t skipped = std::size_t(double(skip) * perByte) + cut_;
    RestartAfterStall(Clock());
    playout_.Push(reply_.data(), reply_.size(), Clock(), DeviceDelay(), skipped);
    Serve();
}

void TDeviceSound::PlayConvertAudioConverted(const void* audioData, std::int32_t audioDataSize)
{
    const std::size_t n = std::size_t(std::max(audioDataSize, 0)) / sizeof(std::int16_t);
    const auto* p = static_cast<const std::uint8_t*>(audioData);
    std::size_t from = 0;
    if (n > useful_) {
        from = n - useful_;
        cut_ += from;
    }
    // Only the newest useful_ frames of a reply are kept: older ones could not play in time.
    const std::size_t room = useful_ - std::min(useful_, n - from);
    if (reply_.size() > room) {
        const std::size_t drop = reply_.size() - room;
        reply_.erase(reply_.begin(), reply_.begin() + std::ptrdiff_t(drop));
        cut_ += drop;
    }
    const std::size_t at = reply_.size();
    reply_.resize(at + (n - from));
    std::memcpy(reply_.data() + at, p + from * sizeof(std::int16_t), (n - from) * sizeof(std::int16_t));
}

void TDeviceSound::RestartAfterStall(std::int64_t now)
{
    // This thread stood still longer than the device holds sound (the program
    // was stopped, or the machine stalled it): the device ran dry meanwhile,
    // and a sound server's stream that ran dry plays what follows later than
    // the delay it reports. The device is opened afresh, as for a new
    // connection, so the delay the buffer steers is the true one again.
    const bool stalled = served_ != 0 && now - served_ > kStallUs;
    served_ = now;
    if (!stalled || !audioOut_->Active())
        return;
    audioOut_->SetActive(false);
    audioOut_->SetActive(true);
    audioOut_->SetPaused(false);
}

void TDeviceSound::Serve()
{
    if (!audioOut_->Active())
        return;
    const std::int64_t now = Clock();
    RestartAfterStall(now);
    // The output counts a buffer out only when its notice reaches this thread:
    // after the loop kept the thread busy, buffers already played still count,
    // and a piece handed over past the limit would be dropped. It waits here.
    const auto room = [this] { return audioOut_->QueuedBuffers() < audioOut_->MaximumBuffers(); };
    while (room()) {
        const auto piece = playout_.Take(now, DeviceDelay());
        if (piece.empty())
            break;
        audioOut_->PlayData(piece.data(), std::int32_t(piece.size() * sizeof(std::int16_t)));
    }
}

std::unique_ptr<TViewerSound> MakeDeviceSound()
{
    return std::make_unique<TDeviceSound>();
}

#pragma once
// The wave output component: plays PCM blocks through the wave output device
// with a bounded queue of device buffers, optional pre-buffering and pause.
#include "deaudio/deAudioIO.h"

#include <cstdint>

namespace lumora {

// Observes an audio source (playing what it sends) and is itself a subject of
// what it has played.
class TdeAbstractAudioOut : public TdeAudioIO {
public:
    explicit TdeAbstractAudioOut(QObject* AOwner = nullptr);
    ~TdeAbstractAudioOut() override;

    void* QueryInterface(std::string_view iid) override;
    TdeAudioObserver* Observer() const { return FObserver; }
    TdeAudioSubject* Subject() const { return FSubject; }
    QObject* AudioSource() const { return FObserver->Subject(); }
    void SetAudioSource(QObject* Value) { FObserver->SetSubject(Value); }

    // Queues one block for playback.
    virtual void PlayData(const void* Data, std::int32_t Size) = 0;

    TObserverErrorEvent OnObserverError;

protected:
    virtual void AudioReceived(IdeAudioSubject* Subject, const void* Data, std::int32_t Size);
    virtual void DoObserverError(IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                 bool& RaiseException);

    TdeAudioObserver* FObserver;  // child object
    TdeAudioSubject* FSubject;    // child object
};

class TdeCustomAudioOut : public TdeAbstractAudioOut {
public:
    explicit TdeCustomAudioOut(QObject* AOwner = nullptr);
    ~TdeCustomAudioOut() override;

    void PlayData(const void* Data, std::int32_t Size) override;

    std::uint8_t DeviceID() const { return FDeviceID; }
    std::uint32_t MaximumBuffers() const { return FMaximumBuffers; }
    // Refused while open.
    void SetMaximumBuffers(std::uint32_t Value);
    bool Paused() const { return FPaused; }
    virtual void SetPaused(bool Value);
    std::uint32_t QueuedBuffers() const { return FQueuedBuffers; }
    std::uint8_t PreBufferCountdown() const { return FPreBufferCountdown; }
    const std::vector<wave::WAVEHDR*>& PreBuffers() const { return FPreBuffers; }
    wave::HWAVEOUT WaveOutHandle() const { return FWaveOutHandle; }
    // What the device still holds (nothing when closed).
    wave::WaveOutDelay Delay() const;

    TBufferEvent OnAudioPlayed;

protected:
    void DoClose() override;
    void DoOpen() override;
    void WndProc(TMessage& Message) override;
    virtual void DoAudioPlayed(const void* Data, std::int32_t Size);

    wave::WAVEHDR* NewHeader();
    void WriteHeader(wave::WAVEHDR* Header);
    void BufferDone(wave::WAVEHDR* Header);
    void ReleaseHeader(wave::WAVEHDR* Header);

private:
    bool Holds(wave::WAVEHDR* Header) const;
    void Abandon() noexcept;

    std::uint8_t FDeviceID = 255;  // the wave mapper
    std::uint32_t FMaximumBuffers = 0;  // 0: no limit
    bool FPaused = false;
    std::vector<wave::WAVEHDR*> FPreBuffers;  // prepared, held until the countdown ends; also in use
    std::uint8_t FPreBufferCountdown = 0;
    std::uint32_t FQueuedBuffers = 0;  // written to the device and not yet returned
    wave::HWAVEOUT FWaveOutHandle {};
};

class TdeAudioOut : public TdeCustomAudioOut {
public:
    explicit TdeAudioOut(QObject* AOwner = nullptr) : TdeCustomAudioOut(AOwner) {}
};

} // namespace lumora

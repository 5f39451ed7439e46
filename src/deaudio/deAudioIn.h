#pragma once
// The wave input component: records sound in blocks of BufferSize bytes and
// pushes each block first to its observers, then to OnAudioRecorded.
#include "deaudio/deAudioIO.h"

#include <cstdint>

namespace lumora {

// Makes the component an audio subject over its own Format.
class TdeAbstractAudioIn : public TdeAudioIO {
public:
    explicit TdeAbstractAudioIn(QObject* AOwner = nullptr);

    void* QueryInterface(std::string_view iid) override;
    TdeAudioSubject* Subject() const { return FSubject; }

    bool AutoAdjustBufferSize() const { return FAutoAdjustBufferSize; }
    void SetAutoAdjustBufferSize(bool Value) { FAutoAdjustBufferSize = Value; }
    const void* LastData() const { return FLastData; }
    std::int32_t LastSize() const { return FLastSize; }

    TObserverErrorEvent OnObserverError;

protected:
    virtual void DoObserverError(IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                 bool& RaiseException);

    TdeAudioSubject* FSubject;  // child object
    bool FAutoAdjustBufferSize = true;
    const void* FLastData = nullptr;
    std::int32_t FLastSize = 0;
};

// Drives the wave input device: BufferCount buffers circulate while open.
class TdeCustomAudioIn : public TdeAbstractAudioIn {
public:
    explicit TdeCustomAudioIn(QObject* AOwner = nullptr);
    ~TdeCustomAudioIn() override;

    std::uint32_t BufferSize() const { return FBufferSize; }
    // Refused while open.
    void SetBufferSize(std::uint32_t Value);
    // Below 2 is refused; a change while open applies at the next open.
    void SetBufferCount(std::uint8_t Value) override;
    std::int8_t DeviceID() const { return FDeviceID; }
    wave::HWAVEIN WaveInHandle() const { return FWaveInHandle; }

    TBufferEvent OnAudioRecorded;

protected:
    void DoClose() override;
    void DoOpen() override;
    void WndProc(TMessage& Message) override;
    virtual void DoAudioRecorded(const void* Data, std::int32_t Size);

    void AddBuffer();
    void BufferDone(wave::WAVEHDR* Header);
    void ReleaseHeader(wave::WAVEHDR* Header);

private:
    void Abandon() noexcept;

    std::uint32_t FBufferSize = 22050;
    std::int8_t FDeviceID = -1;  // the wave mapper
    wave::HWAVEIN FWaveInHandle {};
};

class TdeAudioIn : public TdeCustomAudioIn {
public:
    explicit TdeAudioIn(QObject* AOwner = nullptr) : TdeCustomAudioIn(AOwner) {}
};

} // namespace lumora

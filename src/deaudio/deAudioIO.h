#pragma once
// The common base of the wave device components: open/closed state with events
// around both transitions, an owned wave format, a pool of device buffer memory
// reused by size, and the notice window that receives the device's reports.
// Everything here runs on the thread that created the component (the UI thread).
#include "deaudio/AudioErrors.h"
#include "deaudio/AudioFramework.h"
#include "deaudio/TdeWaveFormat.h"
#include "platform/wave/Wave.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumora {

using TNotifyEvent = std::function<void(QObject* Sender)>;

// A device notice as the component's window procedure sees it.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;  // the device handle that sent it
    std::intptr_t LParam = 0;   // the finished header, if any
    std::intptr_t Result = 0;
};

class TdeAudioIO : public QObject, public IInterface {
public:
    explicit TdeAudioIO(QObject* AOwner = nullptr);
    // Derived classes close the device in their own destructors (see CloseOnDestroy).
    ~TdeAudioIO() override;

    void Open();
    void Close();
    void SetActive(bool Value);
    bool Active() const { return FActive; }
    // The owner calls this once its properties are set (the end of loading).
    virtual void Loaded();

    bool AutoOpen() const { return FAutoOpen; }
    void SetAutoOpen(bool Value) { FAutoOpen = Value; }
    std::uint8_t BufferCount() const { return FBufferCount; }
    virtual void SetBufferCount(std::uint8_t Value);
    TdeWaveFormat* Format() { return FFormat.get(); }
    const TdeWaveFormat* Format() const { return FFormat.get(); }
    void SetFormat(const TdeWaveFormat& Value) { FFormat->Assign(Value); }

    // Raise EACMAudioIOError while open / while closed.
    void CheckInactive() const;
    void CheckActive() const;

    // The object the device posts its notices to.
    QObject* WindowHandle() const;

    void* QueryInterface(std::string_view) override { return nullptr; }

    TNotifyEvent AfterClose;
    TNotifyEvent AfterOpen;
    TNotifyEvent BeforeClose;
    TNotifyEvent BeforeOpen;

    // The pool as it stands (for inspection).
    const std::vector<void*>& FreeBlocks() const { return FFreeBlocks; }
    std::size_t AllocationCount() const { return FAllBlocks.size(); }
    const std::vector<wave::WAVEHDR*>& HeadersInUse() const { return FHeadersInUse; }

    // Bytes in front of every pool block; the block's stored size sits in the last
    // four of them. Blocks stay 16-byte aligned, as device headers need.
    static constexpr std::size_t BlockOverhead = 16;
    static std::int32_t StoredSize(const void* Block);

protected:
    virtual void DoClose() = 0;
    virtual void DoOpen() = 0;
    virtual void WndProc(TMessage& Message);

    // A block of at least Size bytes: a free one of exactly that size, else the
    // free one with the least excess under Size, else a new one.
    void* GetBlock(std::int32_t Size);
    void ReleaseBlock(void* Block);
    void FreeAllBlocks();

    // For the destructors of the device classes: closes while the device class
    // is still whole. A failure cannot go further from a destructor.
    void CloseOnDestroy() noexcept;

    std::vector<wave::WAVEHDR*> FHeadersInUse;  // UI thread

private:
    class TNoticeWindow;

    bool FActive = false;
    bool FAutoOpen = true;
    std::uint8_t FBufferCount = 4;
    std::unique_ptr<TdeWaveFormat> FFormat;
    std::vector<void*> FFreeBlocks;  // handed-out addresses, in the order given back
    std::vector<void*> FAllBlocks;   // every allocation not yet freed, free or in use
    std::unique_ptr<QObject> FWindow;
};

} // namespace lumora

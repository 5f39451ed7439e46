#pragma once
// The converter component: turns blocks in FormatIn into blocks in FormatOut
// through one, two or three compression manager streams (through one or two
// suggested PCM formats where no single stream joins the two). It observes its
// AudioSource and is itself a subject whose format is FormatOut.
#include "deaudio/AudioFramework.h"
#include "deaudio/TdeWaveFormat.h"

#include "platform/acm/Acm.h"

#include <memory>
#include <vector>

namespace lumora {

// One stream of the chain, with its source buffer (the bytes not yet
// converted), its destination buffer and its one prepared header.
class TMiniConvertor {
public:
    TMiniConvertor(const TdeWaveFormat& Src, const TdeWaveFormat& Dst);
    ~TMiniConvertor();
    TMiniConvertor(const TMiniConvertor&) = delete;
    TMiniConvertor& operator=(const TMiniConvertor&) = delete;

    void Open(bool RealTime);
    void Close();
    void Reset();
    // Appends the block and converts the whole source blocks held; returns the
    // bytes written to DestBuffer, 0 when nothing was converted.
    std::uint32_t Convert(const void* Data, std::int32_t Size, bool FpuFlag, std::uint32_t Flags);

    bool Active() const { return IsActive; }
    bool IsPrepared() const { return (Header.fdwStatus & acm::ACMSTREAMHEADER_STATUSF_PREPARED) != 0; }
    const std::uint8_t* DestBuffer() const { return DestBuf.get(); }
    std::uint32_t DestSize() const { return DestBytes; }
    std::int32_t SourceCapacity() const { return Capacity; }
    std::int32_t HeldBytes() const { return Held; }
    const TdeWaveFormat& SourceFormat() const { return SrcFormat; }
    const TdeWaveFormat& DestFormat() const { return DstFormat; }

private:
    void Append(const void* Data, std::int32_t Size);
    bool PrepareBuffers();
    void SetSourceCapacity(std::int32_t NewCapacity);

    // All owned by the thread that owns the convertor.
    std::unique_ptr<std::uint8_t[]> DestBuf;
    std::uint32_t DestBytes = 0;
    TdeWaveFormat SrcFormat;
    TdeWaveFormat DstFormat;
    bool IsActive = false;
    std::unique_ptr<std::uint8_t[]> SourceBuffer;
    std::int32_t Capacity = 0;
    std::int32_t Held = 0;
    acm::ACMSTREAMHEADER Header;
    acm::HACMSTREAM StreamHandle = nullptr;
};

class TdeAudioConvertor : public QObject, public IInterface {
public:
    explicit TdeAudioConvertor(QObject* Owner = nullptr);
    ~TdeAudioConvertor() override;

    // The observed source (nullptr: none); setting it checks it as SetSubject does.
    QObject* AudioSource() const { return Observer->Subject(); }
    void SetAudioSource(QObject* Value) { Observer->SetSubject(Value); }
    // Writing copies the format; an active convertor keeps its chain until the next Open.
    TdeWaveFormat& FormatIn() { return In; }
    TdeWaveFormat& FormatOut() { return Out; }
    void SetFormatIn(const TdeWaveFormat& Value) { In.Assign(Value); }
    void SetFormatOut(const TdeWaveFormat& Value) { Out.Assign(Value); }
    bool RequestRealTime() const { return RealTime; }
    void SetRequestRealTime(bool Value);
    bool Active() const { return IsActive; }
    void SetActive(bool Value);

    void Open();
    void Close();
    // Closes (when active) and opens again: every stage starts afresh and what
    // they held back is dropped. A chain built from the present formats is kept
    // and only restarted, which gives the same result without building it again.
    void Reopen();
    // Pushes one block through the chain; its result stays in OutputData and
    // OutputSize (null and 0 when the block produced nothing) until the next
    // Convert or Close.
    void Convert(const void* Data, std::int32_t Size);
    const void* OutputData() const { return Output; }
    std::int32_t OutputSize() const { return OutputBytes; }

    // The chain of the last Open: FormatIn's copy first, FormatOut's last.
    const std::vector<std::unique_ptr<TdeWaveFormat>>& Chain() const { return ChainFormats; }
    const std::vector<std::unique_ptr<TMiniConvertor>>& Stages() const { return StageList; }

    void* QueryInterface(std::string_view iid) override;
    IdeAudioObserver* GetAudioObserver() { return Observer; }
    IdeAudioSubject* GetAudioSubject() { return Subject; }

    TAbortableBufferEvent OnAudioConverted; // UI thread
    TObserverErrorEvent OnObserverError; // UI thread; not set by the programs
    bool Set8087FPUFlag = true; // UI thread; the floating-point guard around each conversion

protected:
    virtual void AudioReceived(IdeAudioSubject* Source, const void* Data, std::int32_t Size);
    virtual void DoObserverError(
        IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E, bool& RaiseException);

private:
    void BuildChain();
    void AddChainFormat(const TdeWaveFormat& Format);
    void ClearChain();
    void CheckActive() const;
    void CheckInactive() const;
    void DoAudioConverted(const void* Data, std::int32_t Size);

    // All owned by the thread that owns the component (the UI thread).
    bool Aborted = false;
    bool IsActive = false;
    TdeAudioObserver* Observer;
    TdeAudioSubject* Subject;
    const void* Output = nullptr;
    std::int32_t OutputBytes = 0;
    std::vector<std::unique_ptr<TdeWaveFormat>> ChainFormats;
    std::vector<std::unique_ptr<TMiniConvertor>> StageList;
    TdeWaveFormat In;
    TdeWaveFormat Out;
    bool RealTime = false;
};

} // namespace lumora

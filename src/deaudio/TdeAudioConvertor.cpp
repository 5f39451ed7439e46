/*
 * Converts audio blocks between two wave formats through a chain of compression manager streams,
 * one TMiniConvertor for each adjacent pair of formats that BuildChain picks. Convert feeds each
 * stage's output into the next stage. Blocks arrive from the observed source through the observer
 * helper, and results go out through the subject helper and then to OnAudioConverted.
 */
#include "deaudio/TdeAudioConvertor.h"

#include "deaudio/AudioErrors.h"
#include "deaudio/FpuGuard.h"

#include <cstring>
#include <limits>

namespace lumora {

using namespace acm;

// ---- TMiniConvertor ----

TMiniConvertor::TMiniConvertor(const TdeWaveFormat& Src, const TdeWaveFormat& Dst) : SrcFormat(Src), DstFormat(Dst) {}

TMiniConvertor::~TMiniConvertor()
{
    if (IsActive)
        Close();
}

void TMiniConvertor::Open(bool RealTime)
{
    CheckMMResult<EACMConversionError>(acmStreamOpen(&StreamHandle, nullptr, SrcFormat.WaveFormat(),
        DstFormat.WaveFormat(), nullptr, 0, 0, RealTime ? 0 : ACM_STREAMOPENF_NONREALTIME));
    IsActive = true;
    Reset();
}

void TMiniConvertor::Close()
{
    // Reset unprepares the header, which must happen before the stream is closed. The result of
    // the close is ignored.
    Reset();
    acmStreamClose(StreamHandle, 0);
    StreamHandle = nullptr;
    IsActive = false;
}

void TMiniConvertor::Reset()
{
    if (IsPrepared()) {
        // Convert sets cbSrcLength to the bytes held, so it is put back to the prepared length
        // before unpreparing.
        Header.cbSrcLength = static_cast<std::uint32_t>(Capacity); // as it was prepared
        acmStreamUnprepareHeader(StreamHandle, &Header, 0);
    }
    if (StreamHandle != nullptr)
        acmStreamReset(StreamHandle, 0);
    // A zeroed header counts as not prepared, so the next Convert prepares new buffers. The bytes
    // held are dropped.
    Header = ACMSTREAMHEADER();
    Capacity = 0;
    Held = 0;
    SourceBuffer.reset();
    DestBytes = 0;
    DestBuf.reset();
}

void TMiniConvertor::SetSourceCapacity(std::int32_t NewCapacity)
{
    if (NewCapacity == Capacity)
        return;
    // Callers pass a capacity of at least Held. The held bytes are kept and the rest of the buffer
    // is left uninitialised.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(NewCapacity));
    if (Held > 0)
        std::memcpy(buffer.get(), SourceBuffer.get(), static_cast<std::size_t>(Held));
    SourceBuffer = std::move(buffer);
    Capacity = NewCapacity;
}

void TMiniConvertor::Append(const void* Data, std::int32_t Size)
{
    if (Size <= 0)
        return;
    const std::int64_t needed = std::int64_t(Held) + Size;
    if (needed > Capacity) {
        // Fixed buffers refuse what does not fit; before that the buffer grows,
        // within what a 32-bit size can hold.
        if (IsPrepared() || 2 * needed > std::numeric_limits<std::int32_t>::max())
            throw EACMConversionError(AudioConsts::SAudioTooLarge);
        // Grows to twice what is needed: a first block of 1000 bytes gives a capacity of 2000.
        SetSourceCapacity(static_cast<std::int32_t>(2 * needed));
    }
    std::memcpy(SourceBuffer.get() + Held, Data, static_cast<std::size_t>(Size));
    Held += Size;
}

bool TMiniConvertor::PrepareBuffers()
{
    std::uint32_t size = 0;
    // When the held bytes are too few for the stream to produce any output, they stay held and the
    // buffers stay unprepared until more bytes arrive.
    if (acmStreamSize(StreamHandle, static_cast<std::uint32_t>(Held), &size, ACM_STREAMSIZEF_SOURCE) != 0 || size == 0)
        return false;
    if (std::int64_t(Held) * 3 > std::numeric_limits<std::int32_t>::max())
        throw EACMConversionError(AudioConsts::SAudioTooLarge);
    // From here the source buffer is fixed at three times the bytes held. For example, 4000 held
    // gives 12000, and a later Append that would pass 12000 raises SAudioTooLarge.
    SetSourceCapacity(3 * Held);
    acmStreamSize(StreamHandle, static_cast<std::uint32_t>(Capacity), &size, ACM_STREAMSIZEF_SOURCE);
    DestBuf = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    DestBytes = size;
    Header = ACMSTREAMHEADER();
    Header.pbSrc = SourceBuffer.get();
    Header.cbSrcLength = static_cast<std::uint32_t>(Capacity);
    Header.pbDst = DestBuf.get();
    Header.cbDstLength = DestBytes;
    if (const MMRESULT r = acmStreamPrepareHeader(StreamHandle, &Header, 0); r != MMSYSERR_NOERROR) {
        DestBuf.reset();
        CheckMMResult<EACMConversionError>(r);
    }
    return true;
}

std::uint32_t TMiniConvertor::Convert(const void* Data, std::int32_t Size, bool FpuFlag, std::uint32_t Flags)
{
    if (!IsActive)
        throw EACMConversionError(AudioConsts::SWhileNotActive);
    Append(Data, Size);
    if (!IsPrepared() && !PrepareBuffers())
        return 0;
    std::uint32_t size = 0;
    if (acmStreamSize(StreamHandle, static_cast<std::uint32_t>(Held), &size, ACM_STREAMSIZEF_SOURCE) != 0 || size == 0)
        return 0;
    // Each call converts the bytes held from the start of the buffer, not the whole prepared
    // capacity.
    Header.cbSrcLength = static_cast<std::uint32_t>(Held);
    Header.cbDstLengthUsed = 0;
    // Masks floating-point exceptions until this method returns, but only when FpuFlag is set and
    // no second thread has run.
    TFpuGuard guard(FpuFlag);
    CheckMMResult<EACMConversionError>(acmStreamConvert(StreamHandle, &Header, Flags));
    const std::uint32_t result = Header.cbDstLengthUsed;
    const std::int32_t used = static_cast<std::int32_t>(Header.cbSrcLengthUsed);
    // Unconsumed bytes move to the start of the buffer: if the stream uses 768 of 1000 held bytes,
    // the other 232 wait for the next call.
    std::memmove(SourceBuffer.get(), SourceBuffer.get() + used, static_cast<std::size_t>(Held - used));
    Held -= used;
    return result;
}

// ---- TdeAudioConvertor ----

TdeAudioConvertor::TdeAudioConvertor(QObject* Owner)
    : QObject(Owner), Observer(new TdeAudioObserver(this)), Subject(new TdeAudioSubject(this, &Out))
{
    // The subject helper reports Out as its format, so observers of this component receive blocks
    // in FormatOut.
    Observer->Callback = [this](IdeAudioSubject* Source, const void* Data, std::int32_t Size) {
        AudioReceived(Source, Data, Size);
    };
    Subject->OnObserverError = [this](IdeAudioSubject* Sender, IdeAudioObserver* Obs, const std::exception& E,
                                   bool& RaiseException) { DoObserverError(Sender, Obs, E, RaiseException); };
}

TdeAudioConvertor::~TdeAudioConvertor()
{
    SetActive(false);
    ClearChain();
    // Leave the source now; the helpers go with the children.
    Observer->SetSubject(nullptr);
}

void* TdeAudioConvertor::QueryInterface(std::string_view iid)
{
    // Answers only the two helper interfaces. Each helper passes other queries on to this owner,
    // so asking one helper for the other's interface ends up here.
    if (iid == IdeAudioObserver::IID)
        return static_cast<IdeAudioObserver*>(Observer);
    if (iid == IdeAudioSubject::IID)
        return static_cast<IdeAudioSubject*>(Subject);
    return nullptr;
}

void TdeAudioConvertor::CheckActive() const
{
    if (!IsActive)
        throw EACMConversionError(AudioConsts::SWhileNotActive);
}

void TdeAudioConvertor::CheckInactive() const
{
    if (IsActive)
        throw EACMConversionError(AudioConsts::SWhileActive);
}

void TdeAudioConvertor::SetRequestRealTime(bool Value)
{
    CheckInactive();
    RealTime = Value;
}

void TdeAudioConvertor::SetActive(bool Value)
{
    if (Value == IsActive)
        return;
    if (Value)
        Open();
    else
        Close();
}

void TdeAudioConvertor::AddChainFormat(const TdeWaveFormat& Format)
{
    ChainFormats.push_back(std::make_unique<TdeWaveFormat>(Format));
}

void TdeAudioConvertor::ClearChain()
{
    ChainFormats.clear();
    StageList.clear();
}

// FormatIn → FormatOut directly, else through P1 (the PCM that FormatIn
// decodes to), else through P1 and P2 (the PCM that FormatOut decodes to).
// FormatIn and FormatOut always stand first and last, also when equal.
void TdeAudioConvertor::BuildChain()
{
    ClearChain();
    const TdeWaveFormat A(In), B(Out);
    AddChainFormat(A);
    auto suggestPcm = [](const TdeWaveFormat& from, TdeWaveFormat& into) {
        into.SetFormatTag(WAVE_FORMAT_PCM);
        CheckMMResult<EACMConversionError>(acmFormatSuggest(
            nullptr, from.WaveFormat(), into.WaveFormat(), TdeWaveFormat::BufferSize, ACM_FORMATSUGGESTF_WFORMATTAG));
    };
    if (!ConversionPossible(A, B, RealTime)) {
        TdeWaveFormat P1(A);
        suggestPcm(A, P1);
        if (!ConversionPossible(A, P1, RealTime))
            throw EACMConversionError(AudioConsts::SConversionNotPossible);
        // A suggestion equal to an end format is not added, so no stage converts a format to
        // itself. In to P1 to Out gives three formats and two stages.
        if (!P1.Equals(A) && !P1.Equals(B))
            AddChainFormat(P1);
        if (!ConversionPossible(P1, B, RealTime)) {
            TdeWaveFormat P2(P1);
            suggestPcm(B, P2);
            if (!ConversionPossible(P1, P2, RealTime) || !ConversionPossible(P2, B, RealTime))
                throw EACMConversionError(AudioConsts::SConversionNotPossible);
            if (!P2.Equals(P1) && !P2.Equals(B))
                AddChainFormat(P2);
        }
    }
    AddChainFormat(B);
    // One stage per adjacent pair. When FormatIn and FormatOut convert directly, or are equal, the
    // chain has two formats and one stage.
    for (std::size_t i = 0; i + 1 < ChainFormats.size(); ++i)
        StageList.push_back(std::make_unique<TMiniConvertor>(*ChainFormats[i], *ChainFormats[i + 1]));
}

void TdeAudioConvertor::Open()
{
    CheckInactive();
    try {
        BuildChain();
        for (auto& stage : StageList)
            stage->Open(RealTime);
    } catch (...) {
        // Stages opened before the failure are closed. IsActive stays false and the error reaches
        // the caller.
        for (auto& stage : StageList)
            if (stage->Active())
                stage->Close();
        throw;
    }
    IsActive = true;
}

void TdeAudioConvertor::Close()
{
    CheckActive();
    IsActive = false;
    // Output points into the last stage's buffer, which Close frees.
    Output = nullptr;
    OutputBytes = 0;
    for (auto& stage : StageList)
        stage->Close();
    ClearChain();
}

void TdeAudioConvertor::Reopen()
{
    // !IsActive is tested first, so front and back are never read on the empty chain of an
    // inactive convertor.
    if (!IsActive || !ChainFormats.front()->Equals(In) || !ChainFormats.back()->Equals(Out)) {
        SetActive(false);
        Open();
        return;
    }
    // A stage just opened is a reset one (TMiniConvertor::Open).
    Output = nullptr;
    OutputBytes = 0;
    for (auto& stage : StageList)
        stage->Reset();
}

void TdeAudioConvertor::Convert(const void* Data, std::int32_t Size)
{
    CheckActive();
    Output = nullptr;
    OutputBytes = 0;
    const void* p = Data;
    std::uint32_t n = Size > 0 ? static_cast<std::uint32_t>(Size) : 0;
    for (auto& stage : StageList) {
        n = stage->Convert(p, static_cast<std::int32_t>(n), Set8087FPUFlag, ACM_STREAMCONVERTF_BLOCKALIGN);
        // A stage short of bytes ends the pass. Later stages keep what they hold, and no event
        // fires.
        if (n == 0) {
            p = nullptr;
            break;
        }
        p = stage->DestBuffer();
    }
    Output = p;
    OutputBytes = p != nullptr ? static_cast<std::int32_t>(n) : 0;
    if (Output != nullptr)
        DoAudioConverted(Output, OutputBytes);
}

void TdeAudioConvertor::DoAudioConverted(const void* Data, std::int32_t Size)
{
    // Observers are notified before OnAudioConverted, so an observer error that Notify raises
    // again skips the event.
    Subject->Notify(Subject, Data, Size);
    if (OnAudioConverted)
        OnAudioConverted(this, Data, Size, Aborted);
}

void TdeAudioConvertor::AudioReceived(IdeAudioSubject* Source, const void* Data, std::int32_t Size)
{
    TdeWaveFormat* format = Source->GetFormat();
    if (IsActive && format->Equals(In)) {
        Convert(Data, Size);
        return;
    }
    // A first block, or one in a different format, restarts the chain with the source's format
    // copied into FormatIn. FormatOut is kept.
    SetActive(false);
    In.Assign(*format);
    SetActive(true);
    Convert(Data, Size);
}

void TdeAudioConvertor::DoObserverError(
    IdeAudioSubject* Sender, IdeAudioObserver* Obs, const std::exception& E, bool& RaiseException)
{
    if (OnObserverError)
        OnObserverError(Sender, Obs, E, RaiseException);
}

} // namespace lumora

/*
 * Records from the wave input device through a ring of BufferCount headers backed by pool memory.
 * DoOpen checks the buffer size against the frame size, opens the device with notices sent to the
 * component's window, queues every buffer and starts recording. Each MM_WIM_DATA notice reaches
 * BufferDone, which passes the data to DoAudioRecorded (observers first, then OnAudioRecorded) and
 * queues the header again. DoClose resets the device, unprepares and releases every header, then
 * closes the device; Abandon does the same while ignoring errors, after a failed open and on
 * destruction. FHeadersInUse records which headers the device holds.
 */
#include "deaudio/deAudioIn.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace lumora {

using namespace wave;

namespace {
constexpr const char* SOpenInput = "Error opening audio device for input.";
constexpr const char* SPrepareInput = "Error preparing input header.";
constexpr const char* SAddInput = "Error adding input buffer.";
constexpr const char* SUnprepareInput = "Error unpreparing input header.";
constexpr const char* SCloseInput = "Error closing input device.";
// The header length passed to every prepare, add and unprepare call.
constexpr std::uint32_t kHeaderSize = sizeof(WAVEHDR);
} // namespace

// ---- TdeAbstractAudioIn ----

TdeAbstractAudioIn::TdeAbstractAudioIn(QObject* AOwner) : TdeAudioIO(AOwner), FSubject(new TdeAudioSubject(this, Format()))
{
    // Errors the subject raises for its observers go through the virtual DoObserverError, so
    // derived classes can handle them.
    FSubject->OnObserverError = [this](IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                       bool& RaiseException) { DoObserverError(Sender, Observer, E, RaiseException); };
}

void* TdeAbstractAudioIn::QueryInterface(std::string_view iid)
{
    if (iid == IdeAudioSubject::IID)
        return static_cast<IdeAudioSubject*>(FSubject);
    return nullptr;
}

void TdeAbstractAudioIn::DoObserverError(IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                         bool& RaiseException)
{
    if (OnObserverError)
        OnObserverError(Sender, Observer, E, RaiseException);
}

// ---- TdeCustomAudioIn ----

TdeCustomAudioIn::TdeCustomAudioIn(QObject* AOwner) : TdeAbstractAudioIn(AOwner) {}

TdeCustomAudioIn::~TdeCustomAudioIn()
{
    // Closes first while the object is still whole; if that close throws before the handle is
    // cleared, Abandon then releases what is left.
    CloseOnDestroy();
    Abandon();
}

void TdeCustomAudioIn::SetBufferSize(std::uint32_t Value)
{
    CheckInactive();
    FBufferSize = Value;
}

void TdeCustomAudioIn::SetBufferCount(std::uint8_t Value)
{
    // Needs at least two buffers, so one stays queued while another is handed out.
    if (Value < 2)
        throw EACMAudioIOError(AudioConsts::SInvalidInputBufferSize);
    TdeAbstractAudioIn::SetBufferCount(Value);
}

void TdeCustomAudioIn::DoOpen()
{
    const std::uint16_t bits = Format()->BitsPerSample();
    if (bits != 0) {
        if (FAutoAdjustBufferSize) {
            // A frame is whole bytes per sample times channels: 16-bit stereo gives 4, so a size
            // of 22050 is trimmed to 22048.
            const std::uint32_t frame = std::uint32_t(bits / 8) * Format()->Channels();
            // A frame of 1 divides every size, and a frame of 0 (fewer than 8 bits) would make the
            // modulo divide by zero.
            if (frame > 1 && FBufferSize % frame != 0)
                SetBufferSize(FBufferSize - FBufferSize % frame);
        }
        // The buffer must hold whole samples: with auto-adjust off at 16 bits, 22049 bytes is
        // 176392 bits, which is refused as not a multiple of 16.
        if (std::uint32_t(FBufferSize * 8u) % bits != 0)
            throw EACMAudioInError(AudioConsts::SInvalidInputBufferSize);
    }
    // An empty buffer would come straight back and go straight in again, forever.
    if (FBufferSize == 0)
        throw EACMAudioInError(AudioConsts::SInvalidInputBufferSize);

    FWaveInHandle = HWAVEIN {};
    // -1 becomes 0xFFFFFFFF, the value the wave API takes as the wave mapper.
    std::uint32_t device = static_cast<std::uint32_t>(static_cast<std::int32_t>(FDeviceID));
    std::uint32_t flags = CALLBACK_WINDOW;
    // A non-PCM format on the mapper opens device 0 through the mapper with WAVE_MAPPED.
    if (FDeviceID == -1 && Format()->FormatTag() != WAVE_FORMAT_PCM) {
        device = 0;
        flags = CALLBACK_WINDOW | WAVE_MAPPED;
    }
    WAVEFORMATEX format = Format()->Header();
    CheckMMResult<EACMAudioInError>(waveInOpen(&FWaveInHandle, device, &format, WindowHandle(), 0, flags), SOpenInput);
    try {
        for (int i = 0; i < BufferCount(); ++i)
            AddBuffer();
        CheckMMResult<EACMAudioInError>(waveInStart(FWaveInHandle), SOpenInput);
    } catch (...) {
        // The component stays closed: nothing of this opening may stay behind.
        Abandon();
        throw;
    }
}

// Stops, gives back and closes whatever the device holds, ignoring failures.
void TdeCustomAudioIn::Abandon() noexcept
{
    // A zero handle means nothing is open, so a second call does nothing.
    if (FWaveInHandle == HWAVEIN {})
        return;
    // The reset first returns every queued buffer, so each one can then be unprepared.
    waveInReset(FWaveInHandle);
    for (WAVEHDR* h : FHeadersInUse) {
        waveInUnprepareHeader(FWaveInHandle, h, kHeaderSize);
        if (h->lpData != nullptr)
            ReleaseBlock(h->lpData);
        ReleaseBlock(h);
    }
    FHeadersInUse.clear();
    waveInClose(FWaveInHandle);
    FWaveInHandle = HWAVEIN {};
}

void TdeCustomAudioIn::AddBuffer()
{
    auto* header = static_cast<WAVEHDR*>(GetBlock(kHeaderSize));
    std::memset(static_cast<void*>(header), 0, kHeaderSize);
    FHeadersInUse.push_back(header);
    // The header is listed before its data block is fetched, so Abandon still handles it if
    // GetBlock or queueing throws; a failed GetBlock leaves lpData null from the memset.
    header->lpData = static_cast<char*>(GetBlock(static_cast<std::int32_t>(FBufferSize)));
    header->dwBufferLength = FBufferSize;
    CheckMMResult<EACMAudioInError>(waveInPrepareHeader(FWaveInHandle, header, kHeaderSize), SPrepareInput);
    CheckMMResult<EACMAudioInError>(waveInAddBuffer(FWaveInHandle, header, kHeaderSize), SAddInput);
}

void TdeCustomAudioIn::WndProc(TMessage& Message)
{
    // A buffer of an earlier opening was given back when that opening closed;
    // its address may belong to a buffer of this one by now.
    if (Message.Msg == MM_WIM_DATA && Message.WParam == static_cast<std::uintptr_t>(FWaveInHandle))
        BufferDone(reinterpret_cast<WAVEHDR*>(Message.LParam));
    // Every notice is marked handled, including notices from an earlier opening.
    Message.Result = 1;
}

void TdeCustomAudioIn::BufferDone(WAVEHDR* Header)
{
    // When closed, the header is given back only if it is still listed; a header that DoClose
    // already released is not found and is ignored.
    if (!Active()) {
        ReleaseHeader(Header);
        return;
    }
    // The handle is kept to tell afterwards whether a handler reopened the device.
    const HWAVEIN device = FWaveInHandle;
    std::exception_ptr failure;
    try {
        DoAudioRecorded(Header->lpData, static_cast<std::int32_t>(Header->dwBytesRecorded));
    } catch (...) {
        // The exception is held so the header can be unprepared before the exception propagates.
        failure = std::current_exception();
    }
    // A handler may have closed (and even reopened) the component: then the
    // header is no longer this device's.
    const bool stillMine = Active() && FWaveInHandle == device;
    if (stillMine)
        CheckMMResult<EACMAudioInError>(waveInUnprepareHeader(FWaveInHandle, Header, kHeaderSize), SUnprepareInput);
    // A failed block costs its buffer until the next open.
    if (failure)
        std::rethrow_exception(failure);
    if (!stillMine)
        return;
    // The header fields, flags included, are reset so the header can be prepared again over the
    // same data block at full length.
    Header->dwBufferLength = FBufferSize;
    Header->dwBytesRecorded = 0;
    Header->dwUser = 0;
    Header->dwFlags = 0;
    Header->dwLoops = 0;
    CheckMMResult<EACMAudioInError>(waveInPrepareHeader(FWaveInHandle, Header, kHeaderSize), SPrepareInput);
    CheckMMResult<EACMAudioInError>(waveInAddBuffer(FWaveInHandle, Header, kHeaderSize), SAddInput);
}

void TdeCustomAudioIn::DoAudioRecorded(const void* Data, std::int32_t Size)
{
    // LastData points into a pool block, which goes back to the device once this call returns.
    FLastData = Data;
    FLastSize = Size;
    FSubject->Notify(FSubject, Data, Size);
    if (OnAudioRecorded)
        OnAudioRecorded(this, Data, Size);
}

void TdeCustomAudioIn::ReleaseHeader(WAVEHDR* Header)
{
    auto it = std::find(FHeadersInUse.begin(), FHeadersInUse.end(), Header);
    if (it == FHeadersInUse.end())
        return;
    // Unprepared while the handle is still open, which is why DoClose releases the headers before
    // waveInClose.
    CheckMMResult<EACMAudioInError>(waveInUnprepareHeader(FWaveInHandle, Header, kHeaderSize), SUnprepareInput);
    if (Header->lpData != nullptr)
        ReleaseBlock(Header->lpData);
    ReleaseBlock(Header);
    FHeadersInUse.erase(it);
}

void TdeCustomAudioIn::DoClose()
{
    CheckMMResult<EACMAudioInError>(waveInReset(FWaveInHandle), SCloseInput);
    // Walks a copy because ReleaseHeader erases from FHeadersInUse, and releases the headers in
    // reverse of the order they were queued.
    const std::vector<WAVEHDR*> headers = FHeadersInUse;
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        ReleaseHeader(*it);
    CheckMMResult<EACMAudioInError>(waveInClose(FWaveInHandle), SCloseInput);
    // Cleared so that the destructor's Abandon finds nothing left to do.
    FWaveInHandle = HWAVEIN {};
}

} // namespace lumora

/*
 * Plays sound blocks through the wave output device and passes on what has been played.
 * TdeAbstractAudioOut joins two helper objects: its observer hands blocks from an attached source
 * to PlayData while the component is active, and its subject sends played blocks on to observers
 * of this component. TdeCustomAudioOut opens the device with window callbacks and copies each
 * block into a freshly allocated, prepared header. It holds the first BufferCount blocks back,
 * then writes them in order and counts the buffers queued on the device. MM_WOM_DONE messages
 * reach WndProc, which passes the header to BufferDone to report the block and release it. DoOpen
 * must run before PlayData, and DoClose resets the device and releases every header still in use.
 */
#include "deaudio/deAudioOut.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace lumora {

using namespace wave;

namespace {
constexpr const char* SOpenOutput = "Error opening audio device for output.";
constexpr const char* SPrepareOutput = "Error preparing output header.";
constexpr const char* SPlayBuffer = "Error playing buffer.";
constexpr const char* SUnprepareOutput = "Error unpreparing output header.";
constexpr const char* SCloseOutput = "Error closing output device.";
constexpr const char* SPauseOutput = "An error occurred whilst trying to pause an output device";
constexpr const char* SRestartOutput = "An error occurred whilst trying to restart an output device";
// Size passed to every waveOut header call, and the byte count allocated for each header.
constexpr std::uint32_t kHeaderSize = sizeof(WAVEHDR);

} // namespace

// ---- TdeAbstractAudioOut ----

TdeAbstractAudioOut::TdeAbstractAudioOut(QObject* AOwner)
    : TdeAudioIO(AOwner), FObserver(new TdeAudioObserver(this)), FSubject(new TdeAudioSubject(this, Format()))
{
    // DoOpen copies the buffer count into FPreBufferCountdown, so with zero every block goes
    // straight to the device.
    SetBufferCount(0);
    // Blocks the observed source sends arrive here and go to AudioReceived.
    FObserver->Callback = [this](IdeAudioSubject* Subject, const void* Data, std::int32_t Size) {
        AudioReceived(Subject, Data, Size);
    };
    // Observer failures reported by the subject go to DoObserverError, which may change
    // RaiseException.
    FSubject->OnObserverError = [this](IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                       bool& RaiseException) { DoObserverError(Sender, Observer, E, RaiseException); };
}

TdeAbstractAudioOut::~TdeAbstractAudioOut()
{
    // Leave the observed source while this component is still whole; the
    // helpers themselves go with the component's children.
    FObserver->SetSubject(nullptr);
}

// Hands out the observer or subject helper by interface identifier, or nullptr for any other
// identifier.
void* TdeAbstractAudioOut::QueryInterface(std::string_view iid)
{
    if (iid == IdeAudioObserver::IID)
        return static_cast<IdeAudioObserver*>(FObserver);
    if (iid == IdeAudioSubject::IID)
        return static_cast<IdeAudioSubject*>(FSubject);
    return nullptr;
}

// Blocks that arrive while the device is closed are dropped here, because PlayData would raise
// through CheckActive.
void TdeAbstractAudioOut::AudioReceived(IdeAudioSubject*, const void* Data, std::int32_t Size)
{
    if (Active())
        PlayData(Data, Size);
}

// Without a handler, RaiseException keeps the value the sender passed in.
void TdeAbstractAudioOut::DoObserverError(IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E,
                                          bool& RaiseException)
{
    if (OnObserverError)
        OnObserverError(Sender, Observer, E, RaiseException);
}

// ---- TdeCustomAudioOut ----

TdeCustomAudioOut::TdeCustomAudioOut(QObject* AOwner) : TdeAbstractAudioOut(AOwner) {}

TdeCustomAudioOut::~TdeCustomAudioOut()
{
    // Abandon returns at once when the handle is already empty, so it acts only if the device is
    // still open after CloseOnDestroy.
    CloseOnDestroy();
    // A destructor must not raise, so whatever is left is stopped and closed with every failure
    // ignored.
    Abandon();
}

void TdeCustomAudioOut::SetMaximumBuffers(std::uint32_t Value)
{
    // PlayData compares the queue against this limit, so it cannot change while the device is
    // open.
    CheckInactive();
    FMaximumBuffers = Value;
}

void TdeCustomAudioOut::DoOpen()
{
    FQueuedBuffers = 0;
    FWaveOutHandle = HWAVEOUT {};
    // Copied from BufferCount at each opening, so every opening pre-buffers again.
    FPreBufferCountdown = BufferCount();
    // Device ID 255 selects the wave mapper.
    std::uint32_t device = FDeviceID == 255 ? WAVE_MAPPER : FDeviceID;
    std::uint32_t flags = CALLBACK_WINDOW;
    // A non-PCM format through the mapper opens device 0 with WAVE_MAPPED instead. Example: ID 255
    // with PCM opens WAVE_MAPPER with CALLBACK_WINDOW only.
    if (FDeviceID == 255 && Format()->FormatTag() != WAVE_FORMAT_PCM) {
        device = 0;
        flags = CALLBACK_WINDOW | WAVE_MAPPED;
    }
    WAVEFORMATEX format = Format()->Header();
    // The window handle receives the MM_WOM_DONE notices that WndProc handles.
    CheckMMResult<EACMAudioOutError>(waveOutOpen(&FWaveOutHandle, device, &format, WindowHandle(), 0, flags),
                                     SOpenOutput);
    FPaused = false;
}

void TdeCustomAudioOut::PlayData(const void* Data, std::int32_t Size)
{
    CheckActive();
    // A block with no bytes gets no header and is neither held nor counted.
    if (Size <= 0)
        return;
    // Past the pre-buffering, a full queue drops the block: late sound is worth less than none.
    if (FPreBufferCountdown == 0 && FMaximumBuffers != 0 && FQueuedBuffers >= FMaximumBuffers)
        return;
    // The header is listed as in use before anything can fail, so DoClose still releases it. Its
    // data pointer stays null if the data allocation raises.
    WAVEHDR* header = NewHeader();
    header->lpData = static_cast<char*>(GetBlock(Size));
    std::memcpy(header->lpData, Data, static_cast<std::size_t>(Size));
    header->dwBufferLength = static_cast<std::uint32_t>(Size);
    header->dwLoops = 1;
    CheckMMResult<EACMAudioOutError>(waveOutPrepareHeader(FWaveOutHandle, header, kHeaderSize), SPrepareOutput);
    // The limit check above is skipped while counting down. Example: with BufferCount 3, blocks
    // one to three are held, and block four writes all four in order.
    if (FPreBufferCountdown > 0) {
        FPreBuffers.push_back(header);
        --FPreBufferCountdown;
        return;
    }
    // Held blocks go first, in order; one whose write fails stays in HeadersInUse
    // and is released at close.
    std::vector<WAVEHDR*> held;
    // Swapping empties FPreBuffers before any write, so a write that raises cannot cause a held
    // block to be written twice later.
    held.swap(FPreBuffers);
    for (WAVEHDR* h : held)
        WriteHeader(h);
    WriteHeader(header);
}

WAVEHDR* TdeCustomAudioOut::NewHeader()
{
    // Zeroing leaves lpData null and the flags clear before the header is prepared.
    auto* header = static_cast<WAVEHDR*>(GetBlock(kHeaderSize));
    FHeadersInUse.push_back(header);
    std::memset(static_cast<void*>(header), 0, kHeaderSize);
    return header;
}

void TdeCustomAudioOut::WriteHeader(WAVEHDR* Header)
{
    CheckMMResult<EACMAudioOutError>(waveOutWrite(FWaveOutHandle, Header, kHeaderSize), SPlayBuffer);
    // Counted only after a successful write, and WndProc takes it off again when the device
    // returns the buffer.
    ++FQueuedBuffers;
}

void TdeCustomAudioOut::WndProc(TMessage& Message)
{
    if (Message.Msg == MM_WOM_DONE) {
        // The buffer has left the device whatever its handling does: count it
        // out first, so a raising handler cannot leave the queue looking full.
        if (FQueuedBuffers > 0)
            --FQueuedBuffers;
        // A notice of an earlier opening changes nothing but the count: its header
        // was released at that close and its address may be reused by now.
        if (Message.WParam == static_cast<std::uintptr_t>(FWaveOutHandle))
            BufferDone(reinterpret_cast<WAVEHDR*>(Message.LParam));
    }
    Message.Result = 1;
}

bool TdeCustomAudioOut::Holds(WAVEHDR* Header) const
{
    // Held pre-buffers are in use as well.
    return std::find(FHeadersInUse.begin(), FHeadersInUse.end(), Header) != FHeadersInUse.end();
}

// A header already released, or never listed, is ignored.
void TdeCustomAudioOut::BufferDone(WAVEHDR* Header)
{
    if (!Holds(Header))
        return;
    // The failure is kept and raised again after release, so a raising handler cannot leave the
    // header prepared and listed.
    std::exception_ptr failure;
    // After close, no one is told about the played block; the header is still released.
    if (Active()) {
        try {
            DoAudioPlayed(Header->lpData, static_cast<std::int32_t>(Header->dwBufferLength));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    ReleaseHeader(Header);
    if (failure)
        std::rethrow_exception(failure);
}

void TdeCustomAudioOut::DoAudioPlayed(const void* Data, std::int32_t Size)
{
    // Observers of the subject hear about the block before the OnAudioPlayed event.
    FSubject->Notify(FSubject, Data, Size);
    if (OnAudioPlayed)
        OnAudioPlayed(this, Data, Size);
}

void TdeCustomAudioOut::ReleaseHeader(WAVEHDR* Header)
{
    auto it = std::find(FHeadersInUse.begin(), FHeadersInUse.end(), Header);
    if (it == FHeadersInUse.end())
        return;
    // It is unprepared before it leaves the list, so if unprepare raises, the header stays listed
    // for a later release.
    CheckMMResult<EACMAudioOutError>(waveOutUnprepareHeader(FWaveOutHandle, Header, kHeaderSize), SUnprepareOutput);
    FHeadersInUse.erase(it);
    if (auto held = std::find(FPreBuffers.begin(), FPreBuffers.end(), Header); held != FPreBuffers.end())
        FPreBuffers.erase(held);
    // A header whose data allocation failed has no block to give back.
    if (Header->lpData != nullptr)
        ReleaseBlock(Header->lpData);
    ReleaseBlock(Header);
}

void TdeCustomAudioOut::DoClose()
{
    // The reset returns every pending buffer to the caller first, so the headers can be
    // unprepared.
    CheckMMResult<EACMAudioOutError>(waveOutReset(FWaveOutHandle), SCloseOutput);
    // The loop works on a copy because ReleaseHeader erases from FHeadersInUse; headers are
    // released newest first.
    const std::vector<WAVEHDR*> inUse = FHeadersInUse;  // held pre-buffers among them
    for (auto it = inUse.rbegin(); it != inUse.rend(); ++it)
        ReleaseHeader(*it);
    CheckMMResult<EACMAudioOutError>(waveOutClose(FWaveOutHandle), SCloseOutput);
    // FQueuedBuffers is not touched here; DoOpen sets it to zero at the next opening.
    FWaveOutHandle = HWAVEOUT {};
    FPaused = false;
}

// Stops, gives back and closes whatever the device holds, ignoring failures.
void TdeCustomAudioOut::Abandon() noexcept
{
    if (FWaveOutHandle == HWAVEOUT {})
        return;
    // Results are ignored because the method is noexcept.
    waveOutReset(FWaveOutHandle);
    for (WAVEHDR* h : FHeadersInUse)
        waveOutUnprepareHeader(FWaveOutHandle, h, kHeaderSize);
    FHeadersInUse.clear();
    FPreBuffers.clear();
    waveOutClose(FWaveOutHandle);
    FWaveOutHandle = HWAVEOUT {};
}

wave::WaveOutDelay TdeCustomAudioOut::Delay() const
{
    wave::WaveOutDelay delay;
    // A closed device, or a failed query, gives a default-constructed delay.
    if (FWaveOutHandle != HWAVEOUT {} && waveOutGetDelay(FWaveOutHandle, &delay) != MMSYSERR_NOERROR)
        delay = {};
    return delay;
}

void TdeCustomAudioOut::SetPaused(bool Value)
{
    // The call is ignored while the device is closed, and Paused keeps its value.
    if (!Active())
        return;
    if (Value)
        CheckMMResult<EACMAudioOutError>(waveOutPause(FWaveOutHandle), SPauseOutput);
    else
        CheckMMResult<EACMAudioOutError>(waveOutRestart(FWaveOutHandle), SRestartOutput);
    // Set only after the device call has succeeded.
    FPaused = Value;
}

} // namespace lumora

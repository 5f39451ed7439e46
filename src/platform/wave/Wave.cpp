#include "platform/wave/Wave.h"

#include "common/PostStep.h"

#include <QCoreApplication>
#include <QObject>

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumora::wave {

WaveNotice::WaveNotice(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)
    : QEvent(EventType()), Msg(msg), WParam(wparam), LParam(lparam)
{
}

QEvent::Type WaveNotice::EventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostNotice(QObject* target, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam)
{
    if (target == nullptr)
        return;
    // Made and sent on the target's thread: the receiver reads no object that
    // the worker wrote, and the step orders the header's contents before it.
    lumora::PostStep(target, [target, msg, wparam, lparam] {
        WaveNotice notice(msg, wparam, lparam);
        QCoreApplication::sendEvent(target, &notice);
    });
}

namespace {

// A worker sleeps until the buffer at the head of its queue is due to be filled
// or played out, within these bounds, so a buffer is reported within a few
// milliseconds of its end without waking the worker needlessly.
constexpr auto kMinWait = std::chrono::milliseconds(2);
constexpr auto kMaxWait = std::chrono::milliseconds(20);
// Capture hands over sound in periods: short ones keep block delivery even.
constexpr unsigned kInputPeriodUs = 10000;
constexpr unsigned kOutputPeriodUs = 20000;
constexpr unsigned kInputBufferUs = 500000;   // rides out a late worker pass
constexpr unsigned kOutputBufferUs = 250000;
constexpr unsigned kSilencePeriods = 3;       // how far silence runs ahead of an empty queue

std::mutex gMapperMutex;
std::string gMapperIn = "default";   // guarded by gMapperMutex
std::string gMapperOut = "default";  // guarded by gMapperMutex

struct Device {
    bool input = false;
    std::uintptr_t id = 0;
    snd_pcm_t* pcm = nullptr;
    QObject* target = nullptr;  // receives notices; outlives the open device
    unsigned frameBytes = 1;
    unsigned rate = 1;  // frames per second
    snd_pcm_uframes_t periodFrames = 0;
    std::thread worker;

    std::mutex m;  // guards the fields below, every header handed to the device and every call on pcm after open
    std::condition_variable wake;
    bool stop = false;
    std::deque<WAVEHDR*> queue;     // input: buffers to fill; output: headers not yet wholly written
    std::size_t offset = 0;         // output: bytes of queue.front() already written
    struct Playing {
        WAVEHDR* header;
        std::uint64_t endFrame;     // stream position at which its last frame has been played
    };
    std::deque<Playing> playing;    // output: wholly written, waiting to be played out
    std::uint64_t written = 0;      // output: frames written since open or reset
    bool started = false;           // input: waveInStart seen since open or reset
    bool paused = false;            // output
    bool devicePaused = false;      // output: the pcm itself was paused
    std::vector<char> scratch;      // input: sink for sound nobody queued a buffer for; output: silence

    // The time the device takes for that many frames, within the workers' bounds.
    std::chrono::milliseconds TimeFor(std::uint64_t frames) const
    {
        const auto ms = std::chrono::milliseconds(frames * 1000 / rate);
        return std::clamp<std::chrono::milliseconds>(ms, kMinWait, kMaxWait);
    }

    void Notify(std::uint32_t msg, WAVEHDR* header)
    {
        PostNotice(target, msg, id, reinterpret_cast<std::intptr_t>(header));
    }

    void Finish(WAVEHDR* header)
    {
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        Notify(input ? MM_WIM_DATA : MM_WOM_DONE, header);
    }
};

std::mutex gRegistryMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<Device>> gDevices;  // guarded by gRegistryMutex
std::uintptr_t gNextId = 1;                                             // guarded by gRegistryMutex

std::shared_ptr<Device> Find(std::uintptr_t id, bool input)
{
    std::lock_guard lock(gRegistryMutex);
    auto it = gDevices.find(id);
    if (it == gDevices.end() || it->second->input != input)
        return nullptr;
    return it->second;
}

MMRESULT OpenError(int err)
{
    switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return MMSYSERR_BADDEVICEID;
    case EBUSY:
        return MMSYSERR_ALLOCATED;
    case ECONNREFUSED:
    case EHOSTDOWN:
        return MMSYSERR_NOTENABLED;
    case ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_ERROR;
    }
}

bool AlsaFormatOf(const WAVEFORMATEX& f, snd_pcm_format_t& out)
{
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels == 0 || f.nSamplesPerSec == 0)
        return false;
    switch (f.wBitsPerSample) {
    case 8: out = SND_PCM_FORMAT_U8; break;
    case 16: out = SND_PCM_FORMAT_S16_LE; break;
    case 24: out = SND_PCM_FORMAT_S24_3LE; break;
    case 32: out = SND_PCM_FORMAT_S32_LE; break;
    default: return false;
    }
    return f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

// Sets the pcm up for the format; a format the device refuses is WAVERR_BADFORMAT.
MMRESULT Configure(snd_pcm_t* pcm, const WAVEFORMATEX& f, snd_pcm_format_t format, bool input,
                   snd_pcm_uframes_t& periodFrames)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0)
        return MMSYSERR_ERROR;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return MMSYSERR_ERROR;
    if (snd_pcm_hw_params_set_format(pcm, hw, format) < 0
        || snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) < 0
        || snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0) < 0)
        return WAVERR_BADFORMAT;
    unsigned bufferUs = input ? kInputBufferUs : kOutputBufferUs;
    unsigned periodUs = input ? kInputPeriodUs : kOutputPeriodUs;
    int dir = 0;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return WAVERR_BADFORMAT;
    dir = 0;
    snd_pcm_hw_params_get_period_size(hw, &periodFrames, &dir);
    if (periodFrames == 0)
        periodFrames = 1;

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0)
        return MMSYSERR_ERROR;
    // Playback starts with the first frame written; the worker keeps it fed.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    if (snd_pcm_sw_params(pcm, sw) < 0)
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

// ---- input worker ----

void ServiceInput(Device& d)
{
    bool recovered = false;
    for (;;) {
        char* dst;
        snd_pcm_uframes_t frames;
        WAVEHDR* h = d.queue.empty() ? nullptr : d.queue.front();
        if (h != nullptr) {
            frames = (h->dwBufferLength - h->dwBytesRecorded) / d.frameBytes;
            if (frames == 0) {
                d.queue.pop_front();
                d.Finish(h);
                continue;
            }
            dst = h->lpData + h->dwBytesRecorded;
        } else {
            // Nobody queued a buffer: the sound is lost, as on any device, but
            // reading it keeps the device from overrunning.
            frames = d.scratch.size() / d.frameBytes;
            dst = d.scratch.data();
        }
        snd_pcm_sframes_t n = snd_pcm_readi(d.pcm, dst, frames);
        if (n == -EAGAIN || n == 0)
            return;
        if (n < 0) {
            // One recovery per pass: a device that keeps failing must not hold the lock.
            if (recovered || snd_pcm_recover(d.pcm, static_cast<int>(n), 1) < 0 || snd_pcm_start(d.pcm) < 0)
                return;
            recovered = true;
            continue;
        }
        if (h != nullptr)
            h->dwBytesRecorded += static_cast<std::uint32_t>(n) * d.frameBytes;
    }
}

void InputWorker(Device* d)
{
    pthread_setname_np(pthread_self(), "waveIn");
    std::unique_lock lock(d->m);
    while (!d->stop) {
        auto wait = kMaxWait;
        if (d->started) {
            ServiceInput(*d);
            if (!d->queue.empty()) {
                const WAVEHDR* h = d->queue.front();
                wait = d->TimeFor((h->dwBufferLength - h->dwBytesRecorded) / d->frameBytes);
            }
        }
        d->wake.wait_for(lock, wait);
    }
}

// ---- output worker ----

void Recover(Device& d, int err)
{
    // Whatever was written before the break is gone from the device: count it played.
    if (snd_pcm_recover(d.pcm, err, 1) < 0) {
        snd_pcm_drop(d.pcm);
        snd_pcm_prepare(d.pcm);
    }
}

std::uint64_t ConsumedFrames(Device& d)
{
    snd_pcm_state_t state = snd_pcm_state(d.pcm);
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
        Recover(d, state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE);
        return d.written;
    }
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PAUSED && state != SND_PCM_STATE_DRAINING)
        return d.written;
    snd_pcm_sframes_t delay = 0;
    int err = snd_pcm_delay(d.pcm, &delay);
    if (err < 0) {
        Recover(d, err);
        return d.written;
    }
    std::uint64_t pending = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
    return pending >= d.written ? 0 : d.written - pending;
}

// Writes queued sound, or silence when there is none, as far as the device takes it.
void Feed(Device& d, std::uint64_t consumed)
{
    snd_pcm_sframes_t avail = snd_pcm_avail_update(d.pcm);
    if (avail < 0) {
        Recover(d, static_cast<int>(avail));
        avail = snd_pcm_avail_update(d.pcm);
        if (avail < 0)
            return;
    }
    while (avail > 0) {
        const char* src;
        snd_pcm_uframes_t frames;
        WAVEHDR* h = d.queue.empty() ? nullptr : d.queue.front();
        if (h != nullptr) {
            frames = (h->dwBufferLength - d.offset) / d.frameBytes;
            if (frames == 0) {
                d.queue.pop_front();
                d.offset = 0;
                d.playing.push_back({h, d.written});
                continue;
            }
            src = h->lpData + d.offset;
        } else {
            // An empty queue plays silence a little ahead, so the device never runs
            // dry (a dry device stalls with a stuck delay) and new blocks start soon.
            const std::uint64_t ahead = d.written - std::min(consumed, d.written);
            const std::uint64_t target = std::uint64_t(d.periodFrames) * kSilencePeriods;
            if (ahead >= target)
                return;
            frames = std::min<snd_pcm_uframes_t>(target - ahead, d.scratch.size() / d.frameBytes);
            src = d.scratch.data();
        }
        frames = std::min<snd_pcm_uframes_t>(frames, static_cast<snd_pcm_uframes_t>(avail));
        snd_pcm_sframes_t n = snd_pcm_writei(d.pcm, src, frames);
        if (n == -EAGAIN || n == 0)
            return;
        if (n < 0) {
            Recover(d, static_cast<int>(n));
            return;
        }
        d.written += static_cast<std::uint64_t>(n);
        avail -= n;
        if (h != nullptr)
            d.offset += static_cast<std::size_t>(n) * d.frameBytes;
    }
}

// Returns how long the worker may sleep before the next pass.
std::chrono::milliseconds ServiceOutput(Device& d)
{
    // "Done" follows the frames the device has actually played, not what it accepted.
    const std::uint64_t consumed = ConsumedFrames(d);
    while (!d.playing.empty() && d.playing.front().endFrame <= consumed) {
        WAVEHDR* h = d.playing.front().header;
        d.playing.pop_front();
        d.Finish(h);
    }
    Feed(d, consumed);
    if (d.playing.empty())
        return kMaxWait;
    const std::uint64_t end = d.playing.front().endFrame;
    return d.TimeFor(end > consumed ? end - consumed : 0);
}

void OutputWorker(Device* d)
{
    pthread_setname_np(pthread_self(), "waveOut");
    std::unique_lock lock(d->m);
    while (!d->stop) {
        auto wait = kMaxWait;
        if (!d->paused)
            wait = ServiceOutput(*d);
        d->wake.wait_for(lock, wait);
    }
}

// ---- shared operations ----

MMRESULT Open(bool input, std::uintptr_t* handle, std::uint32_t deviceId, const WAVEFORMATEX* format,
              QObject* callback, std::uint32_t flags)
{
    if (format == nullptr || (handle == nullptr && (flags & WAVE_FORMAT_QUERY) == 0))
        return MMSYSERR_INVALPARAM;
    // Only PCM reaches the device; the mapper converts nothing.
    snd_pcm_format_t alsaFormat;
    if (!AlsaFormatOf(*format, alsaFormat))
        return WAVERR_BADFORMAT;
    if (deviceId != WAVE_MAPPER && deviceId != 0)
        return MMSYSERR_BADDEVICEID;

    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, MapperDevice(input).c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                           SND_PCM_NONBLOCK);
    if (err < 0)
        return OpenError(err);
    snd_pcm_uframes_t periodFrames = 0;
    MMRESULT result = Configure(pcm, *format, alsaFormat, input, periodFrames);
    if (result != MMSYSERR_NOERROR || (flags & WAVE_FORMAT_QUERY) != 0) {
        snd_pcm_close(pcm);
        return result;
    }

    auto d = std::make_shared<Device>();
    d->input = input;
    d->pcm = pcm;
    d->target = (flags & CALLBACK_WINDOW) != 0 ? callback : nullptr;
    d->frameBytes = format->nBlockAlign;
    d->rate = format->nSamplesPerSec;
    d->periodFrames = periodFrames;
    const char silence = format->wBitsPerSample == 8 ? char(0x80) : 0;  // unsigned 8-bit rests at its middle
    d->scratch.assign(std::size_t(periodFrames) * d->frameBytes, silence);
    {
        std::lock_guard lock(gRegistryMutex);
        d->id = gNextId++;
        gDevices[d->id] = d;
    }
    d->worker = std::thread(input ? InputWorker : OutputWorker, d.get());
    *handle = d->id;
    d->Notify(input ? MM_WIM_OPEN : MM_WOM_OPEN, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(const std::shared_ptr<Device>& d, WAVEHDR* h, std::uint32_t size)
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (h == nullptr || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->m);
    h->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(const std::shared_ptr<Device>& d, WAVEHDR* h, std::uint32_t size)
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (h == nullptr || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->m);
    if ((h->dwFlags & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    h->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Queue(const std::shared_ptr<Device>& d, WAVEHDR* h, std::uint32_t size)
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (h == nullptr || size < sizeof(WAVEHDR) || (h->lpData == nullptr && h->dwBufferLength != 0))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(d->m);
    if ((h->dwFlags & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    if ((h->dwFlags & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (d->input)
        h->dwBytesRecorded = 0;
    d->queue.push_back(h);
    d->wake.notify_one();
    return MMSYSERR_NOERROR;
}

// Stops the device and hands every queued buffer back, in queue order.
MMRESULT Reset(const std::shared_ptr<Device>& d)
{
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(d->m);
    snd_pcm_drop(d->pcm);
    snd_pcm_prepare(d->pcm);
    for (auto& p : d->playing)
        d->Finish(p.header);
    d->playing.clear();
    for (WAVEHDR* h : d->queue)
        d->Finish(h);
    d->queue.clear();
    d->offset = 0;
    d->written = 0;
    d->started = false;
    d->paused = false;
    d->devicePaused = false;
    return MMSYSERR_NOERROR;
}

MMRESULT Close(std::uintptr_t id, bool input)
{
    std::shared_ptr<Device> d;
    {
        std::lock_guard lock(gRegistryMutex);
        auto it = gDevices.find(id);
        if (it == gDevices.end() || it->second->input != input)
            return MMSYSERR_INVALHANDLE;
        std::lock_guard deviceLock(it->second->m);
        if (!it->second->queue.empty() || !it->second->playing.empty())
            return WAVERR_STILLPLAYING;
        d = it->second;
        gDevices.erase(it);
    }
    {
        std::lock_guard lock(d->m);
        d->stop = true;
        d->wake.notify_one();
    }
    d->worker.join();
    snd_pcm_drop(d->pcm);
    snd_pcm_close(d->pcm);
    d->Notify(input ? MM_WIM_CLOSE : MM_WOM_CLOSE, nullptr);
    return MMSYSERR_NOERROR;
}

std::uintptr_t Id(HWAVEIN h) { return static_cast<std::uintptr_t>(h); }
std::uintptr_t Id(HWAVEOUT h) { return static_cast<std::uintptr_t>(h); }

} // namespace

void SetMapperDevice(bool input, const std::string& alsaName)
{
    std::lock_guard lock(gMapperMutex);
    (input ? gMapperIn : gMapperOut) = alsaName;
}

std::string MapperDevice(bool input)
{
    std::lock_guard lock(gMapperMutex);
    return input ? gMapperIn : gMapperOut;
}

// ---- input ----

MMRESULT waveInOpen(HWAVEIN* phwi, std::uint32_t deviceId, const WAVEFORMATEX* format, QObject* callback,
                    std::uintptr_t, std::uint32_t flags)
{
    std::uintptr_t id = 0;
    MMRESULT r = Open(true, phwi != nullptr ? &id : nullptr, deviceId, format, callback, flags);
    if (r == MMSYSERR_NOERROR && phwi != nullptr && (flags & WAVE_FORMAT_QUERY) == 0)
        *phwi = HWAVEIN(id);
    return r;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* header, std::uint32_t size)
{
    return Prepare(Find(Id(hwi), true), header, size);
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* header, std::uint32_t size)
{
    return Unprepare(Find(Id(hwi), true), header, size);
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* header, std::uint32_t size)
{
    return Queue(Find(Id(hwi), true), header, size);
}

MMRESULT waveInStart(HWAVEIN hwi)
{
    auto d = Find(Id(hwi), true);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(d->m);
    if (!d->started) {
        // The server may have captured since the open: recording begins now.
        snd_pcm_drop(d->pcm);
        snd_pcm_prepare(d->pcm);
        int err = snd_pcm_start(d->pcm);
        if (err < 0)
            return OpenError(err);
        d->started = true;
        d->wake.notify_one();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN hwi)
{
    return Reset(Find(Id(hwi), true));
}

MMRESULT waveInClose(HWAVEIN hwi)
{
    return Close(Id(hwi), true);
}

// ---- output ----

MMRESULT waveOutOpen(HWAVEOUT* phwo, std::uint32_t deviceId, const WAVEFORMATEX* format, QObject* callback,
                     std::uintptr_t, std::uint32_t flags)
{
    std::uintptr_t id = 0;
    MMRESULT r = Open(false, phwo != nullptr ? &id : nullptr, deviceId, format, callback, flags);
    if (r == MMSYSERR_NOERROR && phwo != nullptr && (flags & WAVE_FORMAT_QUERY) == 0)
        *phwo = HWAVEOUT(id);
    return r;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, std::uint32_t size)
{
    return Prepare(Find(Id(hwo), false), header, size);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, std::uint32_t size)
{
    return Unprepare(Find(Id(hwo), false), header, size);
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, std::uint32_t size)
{
    return Queue(Find(Id(hwo), false), header, size);
}

MMRESULT waveOutPause(HWAVEOUT hwo)
{
    auto d = Find(Id(hwo), false);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(d->m);
    if (d->paused)
        return MMSYSERR_NOERROR;
    // A device that cannot pause simply stops being fed; what it holds plays out.
    if (snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING && snd_pcm_pause(d->pcm, 1) == 0)
        d->devicePaused = true;
    d->paused = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo)
{
    auto d = Find(Id(hwo), false);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(d->m);
    if (d->devicePaused && snd_pcm_pause(d->pcm, 0) < 0) {
        // The device lost its paused state (an xrun or a server restart): start afresh.
        snd_pcm_drop(d->pcm);
        snd_pcm_prepare(d->pcm);
    }
    d->devicePaused = false;
    d->paused = false;
    d->wake.notify_one();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo)
{
    return Reset(Find(Id(hwo), false));
}

MMRESULT waveOutClose(HWAVEOUT hwo)
{
    return Close(Id(hwo), false);
}

MMRESULT waveOutGetDelay(HWAVEOUT hwo, WaveOutDelay* delay)
{
    if (delay == nullptr)
        return MMSYSERR_INVALPARAM;
    auto d = Find(Id(hwo), false);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(d->m);
    std::uint64_t unwritten = 0;
    for (const WAVEHDR* h : d->queue)
        unwritten += h->dwBufferLength / d->frameBytes;
    unwritten -= std::min<std::uint64_t>(unwritten, d->offset / d->frameBytes);
    // The device's delay covers what it holds, silence included; our sound in
    // it ends where the last written header ends.
    snd_pcm_sframes_t pending = 0;
    const snd_pcm_state_t state = snd_pcm_state(d->pcm);
    if ((state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING || state == SND_PCM_STATE_PAUSED) && snd_pcm_delay(d->pcm, &pending) < 0)
        pending = 0;
    const std::uint64_t held = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(pending, 0));
    const std::uint64_t consumed = held >= d->written ? 0 : d->written - held;
    std::uint64_t soundEnd = consumed;
    if (d->offset > 0)
        soundEnd = d->written;  // the head of the queue is being written
    else if (!d->playing.empty())
        soundEnd = d->playing.back().endFrame;
    const std::uint64_t queued = (soundEnd > consumed ? soundEnd - consumed : 0) + unwritten;
    delay->queued = static_cast<std::uint32_t>(std::min<std::uint64_t>(queued, UINT32_MAX));
    delay->total = static_cast<std::uint32_t>(std::min<std::uint64_t>(held + unwritten, UINT32_MAX));
    return MMSYSERR_NOERROR;
}

} // namespace lumora::wave

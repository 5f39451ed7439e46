/*
 * Provides ACM-style driver, format and stream calls over an in-process registry of conversion
 * drivers. One Registry, guarded by a single mutex, holds the drivers in priority order (the
 * built-in ones, then any added with acmDriverAdd), the open driver instances and streams, and the
 * format chooser. A handle is the address of an object the registry owns, and every call that
 * takes one first looks it up, so handles the registry does not hold are refused. When a call gets
 * no driver handle, it tries the drivers in priority order and stops at the first one that
 * accepts. A stream goes through open, prepare header, one or more conversions, unprepare and
 * close, and each conversion runs in the caller's thread.
 */
#include "platform/acm/Acm.h"

#include "platform/acm/AcmDriver.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace lumora::acm {

// An open driver handle; its shared driver stays alive while the handle is open, even if the
// driver is removed from the list.
class DriverInstance {
public:
    std::shared_ptr<Driver> driver;
};

class Stream {
public:
    std::shared_ptr<Driver> driver; // keeps a removed driver's code alive
    // Owned conversion state, reset by START conversions and by acmStreamReset.
    std::unique_ptr<Codec> codec;
};

namespace {

// One listed driver; local marks a driver added through acmDriverAdd, and only those can be
// removed.
struct Entry {
    std::shared_ptr<Driver> driver;
    bool local = false;
};

// The drivers in priority order, and the handles given out, which the registry
// owns: a handle is looked up here so that a stale or foreign one gives
// MMSYSERR_INVALHANDLE.
struct Registry {
    std::mutex lock;
    std::vector<Entry> drivers; // guarded by lock
    using Instances = std::unordered_map<const DriverInstance*, std::unique_ptr<DriverInstance>>;
    using Streams = std::unordered_map<const Stream*, std::unique_ptr<Stream>>;
    Instances instances; // guarded by lock
    Streams streams; // guarded by lock
    FormatChooser chooser; // guarded by lock

    // The built-in drivers are listed in this order as non-local, so the first one has priority 1.
    Registry()
    {
        for (auto make : {MakeImaAdpcmDriver, MakeG711Driver, MakeGsmDriver, MakeMsAdpcmDriver, MakePcmConverter})
            drivers.push_back({make(), false});
    }
};

// A function-local static, built on first use; C++ guarantees it is built only once, even with
// several threads.
Registry& Reg()
{
    static Registry registry;
    return registry;
}

// Returns a copy, so callers can loop without holding the lock; the shared pointers keep each
// driver alive even if it is removed meanwhile.
std::vector<Entry> Drivers()
{
    std::lock_guard lock(Reg().lock);
    return Reg().drivers;
}

// The entry and priority (1 = first) of a driver identifier, or none.
bool FindDriver(HACMDRIVERID hadid, Entry& entry, std::uint32_t& priority)
{
    std::lock_guard lock(Reg().lock);
    auto& list = Reg().drivers;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].driver.get() == hadid) {
            entry = list[i];
            priority = static_cast<std::uint32_t>(i + 1);
            return true;
        }
    return false;
}

// The lock is held only for the lookup; the instance is used afterwards without it.
bool ValidInstance(HACMDRIVER had)
{
    std::lock_guard lock(Reg().lock);
    return Reg().instances.count(had) != 0;
}

bool ValidStream(HACMSTREAM has)
{
    std::lock_guard lock(Reg().lock);
    return Reg().streams.count(has) != 0;
}

// The drivers a call with this driver handle may use: that one, or all.
MMRESULT Candidates(HACMDRIVER had, std::vector<Entry>& out)
{
    if (had == nullptr) {
        out = Drivers();
        return MMSYSERR_NOERROR;
    }
    if (!ValidInstance(had))
        return MMSYSERR_INVALHANDLE;
    out = {Entry{had->driver, false}};
    return MMSYSERR_NOERROR;
}

// Where a prepared header keeps what it was prepared with.
enum Reserved { RStream, RSrc, RSrcLength, RDst, RDstLength };

} // namespace

// ---- streams ----

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, LPCWAVEFORMATEX pwfxSrc, LPCWAVEFORMATEX pwfxDst,
    const void* pwfltr, std::uintptr_t dwCallback, std::uintptr_t, std::uint32_t fdwOpen)
{
    // Cleared first, so the handle is null after every failure.
    if (phas != nullptr)
        *phas = nullptr;
    // Filters are not supported, and any unknown flag is refused.
    if (pwfltr != nullptr || (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME)))
        return MMSYSERR_INVALFLAG;
    // Conversions run synchronously in the caller's thread.
    if ((fdwOpen & ACM_STREAMOPENF_ASYNC) || dwCallback != 0)
        return MMSYSERR_NOTSUPPORTED;
    // A query only asks whether a driver could convert and opens nothing, so phas may then be
    // null.
    const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
    if (!query && phas == nullptr)
        return MMSYSERR_INVALPARAM;
    const auto src = Format::Read(pwfxSrc);
    const auto dst = Format::Read(pwfxDst);
    // A null format pointer is a bad parameter, while a format that cannot be read means the
    // conversion is not possible.
    if (!src || !dst)
        return pwfxSrc == nullptr || pwfxDst == nullptr ? MMSYSERR_INVALPARAM : ACMERR_NOTPOSSIBLE;
    std::vector<Entry> candidates;
    if (MMRESULT r = Candidates(had, candidates); r != MMSYSERR_NOERROR)
        return r;
    // Every driver here converts in real time, so the flag admits no others.
    for (const auto& e : candidates) {
        // The first driver in priority order that can convert both formats opens the stream; later
        // drivers are not tried.
        if (!e.driver->CanConvert(*src, *dst))
            continue;
        if (query)
            return MMSYSERR_NOERROR;
        auto stream = std::make_unique<Stream>();
        stream->driver = e.driver;
        // Only an allocation failure becomes MMSYSERR_NOMEM; any other exception from the driver
        // passes on to the caller.
        try {
            stream->codec = e.driver->OpenCodec(*src, *dst);
        } catch (const std::bad_alloc&) {
            return MMSYSERR_NOMEM;
        }
        // The stream's address is both the handle given out and its key in the registry.
        Stream* handle = stream.get();
        std::lock_guard lock(Reg().lock);
        Reg().streams.emplace(handle, std::move(stream));
        *phas = handle;
        return MMSYSERR_NOERROR;
    }
    return ACMERR_NOTPOSSIBLE;
}

MMRESULT acmStreamClose(HACMSTREAM has, std::uint32_t fdwClose)
{
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    Registry::Streams::node_type closed; // freed outside the lock
    {
        std::lock_guard lock(Reg().lock);
        // extract removes the entry under the lock; the node owns the stream until the function
        // returns.
        closed = Reg().streams.extract(has);
    }
    // An empty node means the registry never held this handle.
    return closed.empty() ? MMSYSERR_INVALHANDLE : MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, std::uint32_t cbInput, std::uint32_t* pdwOutputBytes, std::uint32_t fdwSize)
{
    if (!ValidStream(has))
        return MMSYSERR_INVALHANDLE;
    if (pdwOutputBytes == nullptr)
        return MMSYSERR_INVALPARAM;
    switch (fdwSize) {
    // SOURCE: cbInput is a source byte count, and the answer is the destination size it needs;
    // DESTINATION asks the reverse.
    case ACM_STREAMSIZEF_SOURCE:
        *pdwOutputBytes = has->codec->DestSize(cbInput);
        return MMSYSERR_NOERROR;
    case ACM_STREAMSIZEF_DESTINATION:
        *pdwOutputBytes = has->codec->SourceSize(cbInput);
        return MMSYSERR_NOERROR;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwPrepare)
{
    if (!ValidStream(has))
        return MMSYSERR_INVALHANDLE;
    if (fdwPrepare != 0)
        return MMSYSERR_INVALFLAG;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER) || pash->pbSrc == nullptr
        || pash->pbDst == nullptr)
        return MMSYSERR_INVALPARAM;
    // Preparing an already prepared header succeeds and records nothing new.
    if (pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
        return MMSYSERR_NOERROR;
    // The reserved slots keep the stream, buffers and lengths, which unprepare and convert check
    // against.
    pash->dwReservedDriver[RStream] = reinterpret_cast<std::uintptr_t>(has);
    pash->dwReservedDriver[RSrc] = reinterpret_cast<std::uintptr_t>(pash->pbSrc);
    pash->dwReservedDriver[RSrcLength] = pash->cbSrcLength;
    pash->dwReservedDriver[RDst] = reinterpret_cast<std::uintptr_t>(pash->pbDst);
    pash->dwReservedDriver[RDstLength] = pash->cbDstLength;
    // The status becomes PREPARED alone, which also clears any DONE flag left from earlier use.
    pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwUnprepare)
{
    if (!ValidStream(has))
        return MMSYSERR_INVALHANDLE;
    if (fdwUnprepare != 0)
        return MMSYSERR_INVALFLAG;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER))
        return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // The header goes back with the buffers and lengths it was prepared with.
    if (pash->dwReservedDriver[RStream] != reinterpret_cast<std::uintptr_t>(has)
        || pash->dwReservedDriver[RSrc] != reinterpret_cast<std::uintptr_t>(pash->pbSrc)
        || pash->dwReservedDriver[RSrcLength] != pash->cbSrcLength
        || pash->dwReservedDriver[RDst] != reinterpret_cast<std::uintptr_t>(pash->pbDst)
        || pash->dwReservedDriver[RDstLength] != pash->cbDstLength)
        return MMSYSERR_INVALPARAM;
    // Both flags and all the slots are cleared, so the header can be prepared again, for any
    // stream.
    pash->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    std::fill(std::begin(pash->dwReservedDriver), std::end(pash->dwReservedDriver), 0);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwConvert)
{
    if (!ValidStream(has))
        return MMSYSERR_INVALHANDLE;
    if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER))
        return MMSYSERR_INVALPARAM;
    // A header prepared for another stream counts as unprepared for this one.
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
        || pash->dwReservedDriver[RStream] != reinterpret_cast<std::uintptr_t>(has))
        return ACMERR_UNPREPARED;
    // Within what was prepared: the buffers stay, the lengths may only shrink.
    if (pash->dwReservedDriver[RSrc] != reinterpret_cast<std::uintptr_t>(pash->pbSrc)
        || pash->dwReservedDriver[RDst] != reinterpret_cast<std::uintptr_t>(pash->pbDst)
        || pash->cbSrcLength > pash->dwReservedDriver[RSrcLength]
        || pash->cbDstLength > pash->dwReservedDriver[RDstLength])
        return MMSYSERR_INVALPARAM;
    // START clears the codec's carried state before this block is converted.
    if (fdwConvert & ACM_STREAMCONVERTF_START)
        has->codec->Reset();
    // Whole source blocks only, with or without BLOCKALIGN: what is left over
    // waits with the caller for the next call.
    std::uint32_t used = 0, produced = 0;
    // The codec reports how much it used and produced; the caller passes the unused source bytes
    // again in the next call.
    has->codec->Convert(pash->pbSrc, pash->cbSrcLength, used, pash->pbDst, pash->cbDstLength, produced);
    pash->cbSrcLengthUsed = used;
    pash->cbDstLengthUsed = produced;
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamReset(HACMSTREAM has, std::uint32_t fdwReset)
{
    if (!ValidStream(has))
        return MMSYSERR_INVALHANDLE;
    if (fdwReset != 0)
        return MMSYSERR_INVALFLAG;
    // Clears the codec's carried state; the stream stays open.
    has->codec->Reset();
    return MMSYSERR_NOERROR;
}

// ---- formats ----

MMRESULT acmFormatSuggest(
    HACMDRIVER had, LPCWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, std::uint32_t cbwfxDst, std::uint32_t fdwSuggest)
{
    constexpr std::uint32_t known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS
        | ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
    if (fdwSuggest & ~known)
        return MMSYSERR_INVALFLAG;
    // The destination must hold at least a WAVEFORMATEX::WireSize record.
    if (pwfxSrc == nullptr || pwfxDst == nullptr || cbwfxDst < WAVEFORMATEX::WireSize)
        return MMSYSERR_INVALPARAM;
    const auto src = Format::Read(pwfxSrc);
    if (!src)
        return ACMERR_NOTPOSSIBLE;
    std::vector<Entry> candidates;
    if (MMRESULT r = Candidates(had, candidates); r != MMSYSERR_NOERROR)
        return r;
    // The first driver whose Suggest succeeds fills pwfxDst; failures from earlier drivers are not
    // reported.
    for (const auto& e : candidates)
        if (e.driver->Suggest(*src, pwfxDst, cbwfxDst, fdwSuggest) == MMSYSERR_NOERROR)
            return MMSYSERR_NOERROR;
    return ACMERR_NOTPOSSIBLE;
}

MMRESULT acmFormatTagEnum(HACMDRIVER had, ACMFORMATTAGDETAILS* paftd, const ACMFORMATTAGENUMCB& fnCallback,
    std::uintptr_t dwInstance, std::uint32_t fdwEnum)
{
    if (fdwEnum != 0)
        return MMSYSERR_INVALFLAG;
    if (paftd == nullptr || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILS) || !fnCallback)
        return MMSYSERR_INVALPARAM;
    std::vector<Entry> candidates;
    if (MMRESULT r = Candidates(had, candidates); r != MMSYSERR_NOERROR)
        return r;
    // Each tag is copied into the caller's record before the callback; a false return ends the
    // enumeration with success.
    for (const auto& e : candidates)
        for (const auto& tag : e.driver->FormatTags()) {
            *paftd = tag;
            if (!fnCallback(e.driver.get(), *paftd, dwInstance, tag.fdwSupport))
                return MMSYSERR_NOERROR;
        }
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatEnum(HACMDRIVER had, ACMFORMATDETAILS* pafd, const ACMFORMATENUMCB& fnCallback,
    std::uintptr_t dwInstance, std::uint32_t fdwEnum)
{
    if (fdwEnum != 0)
        return MMSYSERR_INVALFLAG;
    if (pafd == nullptr || pafd->cbStruct < sizeof(ACMFORMATDETAILS) || pafd->pwfx == nullptr || !fnCallback
        || pafd->cbwfx < WAVEFORMATEX::WireSize)
        return MMSYSERR_INVALPARAM;
    std::vector<Entry> candidates;
    if (MMRESULT r = Candidates(had, candidates); r != MMSYSERR_NOERROR)
        return r;
    // A tag of 0 lists every format; any other value lists only formats with that tag.
    const std::uint32_t wantTag = pafd->dwFormatTag;
    for (const auto& e : candidates) {
        std::vector<FormatRecord> formats;
        if (MMRESULT r = e.driver->Formats(formats); r != MMSYSERR_NOERROR)
            return r;
        // Indices count only matching formats and restart at 0 for each driver. Example: tags A,
        // B, A with a filter of A give indices 0 and 1.
        std::uint32_t index = 0;
        for (const auto& f : formats) {
            if (wantTag != 0 && f.Tag() != wantTag)
                continue;
            // A record larger than the caller's buffer ends the enumeration with an error, even
            // after earlier callbacks.
            if (pafd->cbwfx < f.bytes.size())
                return MMSYSERR_INVALPARAM;
            std::memcpy(pafd->pwfx, f.bytes.data(), f.bytes.size());
            pafd->dwFormatIndex = index++;
            pafd->dwFormatTag = f.Tag();
            pafd->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
            CopyName(pafd->szFormat, sizeof pafd->szFormat, f.name);
            const bool goOn = fnCallback(e.driver.get(), *pafd, dwInstance, pafd->fdwSupport);
            // The callback sees the format's own tag, and the caller's filter is put back
            // afterwards.
            pafd->dwFormatTag = wantTag;
            if (!goOn)
                return MMSYSERR_NOERROR;
        }
    }
    return MMSYSERR_NOERROR;
}

void SetFormatChooser(FormatChooser chooser)
{
    std::lock_guard lock(Reg().lock);
    Reg().chooser = std::move(chooser);
}

MMRESULT acmFormatChoose(ACMFORMATCHOOSE* pafmtc)
{
    if (pafmtc == nullptr || pafmtc->cbStruct < sizeof(ACMFORMATCHOOSE) || pafmtc->pwfx == nullptr
        || pafmtc->cbwfx < WAVEFORMATEX::WireSize)
        return MMSYSERR_INVALPARAM;
    FormatChooser chooser;
    {
        std::lock_guard lock(Reg().lock);
        // The chooser is copied under the lock and called after it is released; a chooser that
        // calls back into these functions would otherwise block on the non-recursive mutex.
        chooser = Reg().chooser;
    }
    // Without a user interface there is nobody to choose.
    if (!chooser)
        return MMSYSERR_NODRIVER;
    return chooser(*pafmtc);
}

// ---- drivers ----

MMRESULT acmDriverEnum(const ACMDRIVERENUMCB& fnCallback, std::uintptr_t dwInstance, std::uint32_t fdwEnum)
{
    // DISABLED is accepted but changes nothing, since every listed driver is enumerated.
    if (fdwEnum & ~(ACM_DRIVERENUMF_NOLOCAL | ACM_DRIVERENUMF_DISABLED))
        return MMSYSERR_INVALFLAG;
    if (!fnCallback)
        return MMSYSERR_INVALPARAM;
    for (const auto& e : Drivers()) {
        if (e.local && (fdwEnum & ACM_DRIVERENUMF_NOLOCAL))
            continue;
        ACMDRIVERDETAILS details;
        std::uint32_t support = e.local ? ACMDRIVERDETAILS_SUPPORTF_LOCAL : 0;
        // If a driver's details fail, its support flags are only the local bit.
        if (e.driver->Details(details) == MMSYSERR_NOERROR)
            support |= details.fdwSupport;
        // A false return stops the enumeration, which still reports success.
        if (!fnCallback(e.driver.get(), dwInstance, support))
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetails(HACMDRIVERID hadid, ACMDRIVERDETAILS* padd, std::uint32_t fdwDetails)
{
    if (fdwDetails != 0)
        return MMSYSERR_INVALFLAG;
    if (padd == nullptr || padd->cbStruct < sizeof(ACMDRIVERDETAILS))
        return MMSYSERR_INVALPARAM;
    Entry e;
    std::uint32_t priority = 0;
    if (!FindDriver(hadid, e, priority))
        return MMSYSERR_INVALHANDLE;
    ACMDRIVERDETAILS d;
    if (MMRESULT r = e.driver->Details(d); r != MMSYSERR_NOERROR)
        return r;
    // The local bit comes from the registry entry, not from the driver.
    if (e.local)
        d.fdwSupport |= ACMDRIVERDETAILS_SUPPORTF_LOCAL;
    *padd = d;
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(HACMDRIVER* phad, HACMDRIVERID hadid, std::uint32_t fdwOpen)
{
    if (phad == nullptr)
        return MMSYSERR_INVALPARAM;
    *phad = nullptr;
    if (fdwOpen != 0)
        return MMSYSERR_INVALFLAG;
    Entry e;
    std::uint32_t priority = 0;
    if (!FindDriver(hadid, e, priority))
        return MMSYSERR_INVALHANDLE;
    // The driver's own Open must succeed before a handle is made.
    if (MMRESULT r = e.driver->Open(); r != MMSYSERR_NOERROR)
        return r;
    auto instance = std::make_unique<DriverInstance>();
    instance->driver = e.driver;
    DriverInstance* handle = instance.get();
    std::lock_guard lock(Reg().lock);
    Reg().instances.emplace(handle, std::move(instance));
    *phad = handle;
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER had, std::uint32_t fdwClose)
{
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    Registry::Instances::node_type closed;
    {
        std::lock_guard lock(Reg().lock);
        closed = Reg().instances.extract(had);
    }
    if (closed.empty())
        return MMSYSERR_INVALHANDLE;
    // The instance, and with it the shared driver reference, is destroyed only after the driver's
    // Close returns.
    return closed.mapped()->driver->Close();
}

MMRESULT acmMetrics(HACMDRIVERID hadid, std::uint32_t uMetric, std::uint32_t* pMetric)
{
    if (pMetric == nullptr)
        return MMSYSERR_INVALPARAM;
    // Only the driver count can be asked for without a driver identifier.
    if (uMetric == ACM_METRIC_COUNT_DRIVERS && hadid == nullptr) {
        *pMetric = static_cast<std::uint32_t>(Drivers().size());
        return MMSYSERR_NOERROR;
    }
    Entry e;
    std::uint32_t priority = 0;
    if (!FindDriver(hadid, e, priority))
        return MMSYSERR_INVALHANDLE;
    switch (uMetric) {
    // The driver's position in the list, starting at 1; it changes as drivers are added or
    // removed.
    case ACM_METRIC_DRIVER_PRIORITY:
        *pMetric = priority;
        return MMSYSERR_NOERROR;
    case ACM_METRIC_MAX_SIZE_FORMAT:
        return e.driver->MaxFormatSize(*pMetric);
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
}

MMRESULT acmMetrics(HACMDRIVER had, std::uint32_t uMetric, std::uint32_t* pMetric)
{
    if (pMetric == nullptr)
        return MMSYSERR_INVALPARAM;
    if (!ValidInstance(had))
        return MMSYSERR_INVALHANDLE;
    // Only the largest format size can be asked for through an open driver handle.
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT)
        return MMSYSERR_NOTSUPPORTED;
    return had->driver->MaxFormatSize(*pMetric);
}

MMRESULT acmDriverAdd(HACMDRIVERID* phadid, std::shared_ptr<Driver> driver)
{
    if (phadid == nullptr || !driver)
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(Reg().lock);
    *phadid = driver.get();
    Reg().drivers.push_back({std::move(driver), true});
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverRemove(HACMDRIVERID hadid, std::uint32_t fdwRemove)
{
    if (fdwRemove != 0)
        return MMSYSERR_INVALFLAG;
    std::lock_guard lock(Reg().lock);
    auto& list = Reg().drivers;
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.driver.get() == hadid; });
    // Built-in drivers cannot be removed. Open instances and streams keep their own shared
    // reference, so they keep working.
    if (it == list.end() || !it->local)
        return MMSYSERR_INVALHANDLE;
    list.erase(it);
    return MMSYSERR_NOERROR;
}

} // namespace lumora::acm

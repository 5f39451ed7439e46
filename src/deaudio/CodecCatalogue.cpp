/*
 * Builds and keeps one list of codec objects for the whole process, one for each compression
 * manager driver that the enumeration reports and whose queries succeed. EnumerateCodecs lets
 * acmDriverEnum call EnumDriverCallback for each driver. That callback constructs a TdeCodec,
 * which reads the driver's details and metrics, opens the driver briefly to list its formats
 * through FormatEnumCallback, and closes it again. CodecCount and GetCodec build the list on first
 * use.
 */
#include "deaudio/CodecCatalogue.h"

#include "deaudio/AudioErrors.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace lumora {

using namespace acm;

namespace {

// The codec list: null until first use, then the owner of every codec in it.
struct CodecListHolder {
    // Null means never built. After ClearCodecs the list stays allocated but empty, so EnsureList
    // does not rebuild it and CodecCount returns 0 until EnumerateCodecs runs again.
    std::unique_ptr<std::vector<std::unique_ptr<TdeCodec>>> list;
};

CodecListHolder& Holder()
{
    static CodecListHolder holder;
    return holder;
}

std::string FromChars(const char* chars, std::size_t size)
{
    // Stops at the first NUL or at size, whichever comes first, so a fixed field filled to its end
    // with no terminator is not read past.
    return std::string(chars, strnlen(chars, size));
}

bool EnumDriverCallback(HACMDRIVERID DriverId, std::uintptr_t, std::uint32_t)
{
    try {
        // Only EACMError is caught here; any other exception leaves the callback. From here on the
        // list owns the codec.
        Holder().list->push_back(std::make_unique<TdeCodec>(DriverId));
    } catch (const EACMError&) {
        // That driver stays out of the catalogue; the others go on.
    }
    return true;
}

void EnsureList()
{
    if (!Holder().list)
        EnumerateCodecs();
}

} // namespace

TdeCodec::TdeCodec(HACMDRIVERID Id) : DriverId(Id)
{
    CheckMMResult<EACMCodecError>(acmDriverDetails(DriverId, &Details, 0), AudioConsts::SErrorDriverDetails);
    CheckMMResult<EACMCodecError>(
        acmMetrics(DriverId, ACM_METRIC_DRIVER_PRIORITY, &Priority), AudioConsts::SErrorDriverPriority);
    const std::pair<std::uint32_t, TCodecSupportFlag> flags[] = {
        {ACMDRIVERDETAILS_SUPPORTF_CODEC, csCodec},
        {ACMDRIVERDETAILS_SUPPORTF_CONVERTER, csConverter},
        {ACMDRIVERDETAILS_SUPPORTF_FILTER, csFilter},
        {ACMDRIVERDETAILS_SUPPORTF_HARDWARE, csHardware},
        {ACMDRIVERDETAILS_SUPPORTF_ASYNC, csAsync},
        {ACMDRIVERDETAILS_SUPPORTF_LOCAL, csLocal},
        {ACMDRIVERDETAILS_SUPPORTF_DISABLED, csDisabled},
    };
    for (const auto& [bit, flag] : flags)
        if (Details.fdwSupport & bit)
            Support |= flag;
    ShortName = FromChars(Details.szShortName, sizeof Details.szShortName);
    LongName = FromChars(Details.szLongName, sizeof Details.szLongName);
    Copyright = FromChars(Details.szCopyright, sizeof Details.szCopyright);
    Licensing = FromChars(Details.szLicensing, sizeof Details.szLicensing);
    Features = FromChars(Details.szFeatures, sizeof Details.szFeatures);

    CheckMMResult<EACMCodecError>(acmDriverOpen(&DriverHandle, DriverId, 0), AudioConsts::SErrorOpeningDriver);
    DriverOpen = true;
    std::exception_ptr failure;
    try {
        CheckMMResult<EACMCodecError>(
            acmMetrics(DriverHandle, ACM_METRIC_MAX_SIZE_FORMAT, &MaxFormatSize), AudioConsts::SErrorFormatSize);
        // Raised to at least 18 so the unsigned subtraction below cannot wrap. A driver reporting
        // 16 gives 18 and an extra size of 0; one reporting 50 gives an extra size of 32.
        MaxFormatSize = std::max<std::uint32_t>(MaxFormatSize, WAVEFORMATEX::WireSize);
        MaxExtraSize = MaxFormatSize - WAVEFORMATEX::WireSize;
        // A work block for any format of any tag of the driver.
        std::vector<std::uint8_t> work(MaxFormatSize, 0);
        WAVEFORMATEX any;
        // cbSize is 16 bits wide, so the extra size is capped at 0xFFFF to fit the largest block
        // the driver asks for.
        any.cbSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(MaxExtraSize, 0xFFFF));
        any.Write(work.data());
        ACMFORMATDETAILS details;
        details.pwfx = work.data();
        details.cbwfx = MaxFormatSize;
        details.dwFormatTag = 0;
        CheckMMResult<EACMCodecError>(acmFormatEnum(DriverHandle, &details,
                                          [this](HACMDRIVERID id, ACMFORMATDETAILS& d, std::uintptr_t instance,
                                              std::uint32_t support) {
                                              return FormatEnumCallback(id, d, instance, support);
                                          },
                                          0, 0),
            AudioConsts::SErrorEnumeratingFormats);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed whether or not the queries failed; a failing close wins.
    const MMRESULT closed = acmDriverClose(DriverHandle, 0);
    // The handle is cleared before the result is checked, so it is dropped even when the close
    // reports failure.
    DriverHandle = nullptr;
    CheckMMResult<EACMCodecError>(closed, AudioConsts::SErrorClosingDriver);
    if (failure)
        std::rethrow_exception(failure);
}

TdeCodec::~TdeCodec() = default;

bool TdeCodec::FormatEnumCallback(HACMDRIVERID, ACMFORMATDETAILS& FormatDetails, std::uintptr_t, std::uint32_t)
{
    TFormat format;
    format.Format.assign(MaxFormatSize, 0);
    const WAVEFORMATEX w = WAVEFORMATEX::Read(FormatDetails.pwfx);
    // Copies the 18-byte header plus cbSize extra bytes, capped at MaxFormatSize so an oversized
    // cbSize cannot overrun the block. With MaxFormatSize 50, a cbSize of 2 copies 20 bytes and
    // leaves the rest zero, and a cbSize of 100 copies 50.
    const std::size_t size = std::min<std::size_t>(w.cbSize + WAVEFORMATEX::WireSize, MaxFormatSize);
    std::memcpy(format.Format.data(), FormatDetails.pwfx, size);
    format.Name = FromChars(FormatDetails.szFormat, sizeof FormatDetails.szFormat);
    Formats.push_back(std::move(format));
    return true;
}

std::int32_t CodecCount()
{
    EnsureList();
    return static_cast<std::int32_t>(Holder().list->size());
}

TdeCodec* GetCodec(std::int32_t Index)
{
    EnsureList();
    auto& list = *Holder().list;
    if (Index < 0 || static_cast<std::size_t>(Index) >= list.size())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    // The list keeps ownership; the pointer is valid only until the next ClearCodecs or
    // EnumerateCodecs.
    return list[static_cast<std::size_t>(Index)].get();
}

void ClearCodecs()
{
    if (auto& list = Holder().list)
        list->clear();
}

void EnumerateCodecs()
{
    // Existing codecs are freed first, so pointers from GetCodec do not survive a rebuild.
    ClearCodecs();
    if (!Holder().list)
        Holder().list = std::make_unique<std::vector<std::unique_ptr<TdeCodec>>>();
    acmDriverEnum(EnumDriverCallback, 0, 0);
}

bool CodecListExists()
{
    return Holder().list != nullptr;
}

} // namespace lumora

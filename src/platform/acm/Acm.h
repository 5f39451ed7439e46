#pragma once
// Our audio compression manager: drivers that convert between wave formats,
// streams that run one driver's conversion, format suggestion, and driver and
// format enumeration. Operations return the original result codes (0 on
// success, MMSYSERR_*, ACMERR_*). Formats are passed as the address of a wave
// format record followed by its cbSize extra bytes; records whose extra bytes
// would not fit 512 bytes are refused.
#include "common/MMSystem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumora::acm {

class Driver;
class DriverInstance;
class Stream;

using HACMDRIVERID = Driver*;
using HACMDRIVER = DriverInstance*;
using HACMSTREAM = Stream*;
using LPWAVEFORMATEX = std::uint8_t*;
using LPCWAVEFORMATEX = const std::uint8_t*;

// Stream open flags.
inline constexpr std::uint32_t ACM_STREAMOPENF_QUERY = 0x1;
inline constexpr std::uint32_t ACM_STREAMOPENF_ASYNC = 0x2;
inline constexpr std::uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;
// Size query flags.
inline constexpr std::uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr std::uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;
// Conversion flags.
inline constexpr std::uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_START = 0x10;
inline constexpr std::uint32_t ACM_STREAMCONVERTF_END = 0x20;
// Header status.
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x10000;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x20000;
inline constexpr std::uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x100000;
// Suggestion flags: which fields of the destination bind the suggestion.
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_WFORMATTAG = 0x10000;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_NCHANNELS = 0x20000;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x40000;
inline constexpr std::uint32_t ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x80000;
// Driver support flags.
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x1;
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x2;
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_FILTER = 0x4;
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_HARDWARE = 0x8;
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_ASYNC = 0x10;
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_LOCAL = 0x40000000;
inline constexpr std::uint32_t ACMDRIVERDETAILS_SUPPORTF_DISABLED = 0x80000000;
// Driver enumeration flags.
inline constexpr std::uint32_t ACM_DRIVERENUMF_NOLOCAL = 0x40000000;
inline constexpr std::uint32_t ACM_DRIVERENUMF_DISABLED = 0x80000000;
// Metrics.
inline constexpr std::uint32_t ACM_METRIC_COUNT_DRIVERS = 1;
inline constexpr std::uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
inline constexpr std::uint32_t ACM_METRIC_DRIVER_PRIORITY = 101;
// Format chooser style: start from the format in the buffer.
inline constexpr std::uint32_t ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x40;

// The largest format record a caller's buffer is expected to hold.
inline constexpr std::uint32_t MaxFormatRecord = 512;

// One conversion request: the source bytes and the room for the result. While
// prepared, the buffers and their prepared lengths must not change, except that
// cbSrcLength may be lowered for a conversion and is set back before unpreparing.
struct ACMSTREAMHEADER {
    std::uint32_t cbStruct = sizeof(ACMSTREAMHEADER);
    std::uint32_t fdwStatus = 0;
    std::uintptr_t dwUser = 0;
    std::uint8_t* pbSrc = nullptr;
    std::uint32_t cbSrcLength = 0;
    std::uint32_t cbSrcLengthUsed = 0;
    std::uintptr_t dwSrcUser = 0;
    std::uint8_t* pbDst = nullptr;
    std::uint32_t cbDstLength = 0;
    std::uint32_t cbDstLengthUsed = 0;
    std::uintptr_t dwDstUser = 0;
    std::uintptr_t dwReservedDriver[10] = {}; // the prepared lengths and stream
};

struct ACMDRIVERDETAILS {
    std::uint32_t cbStruct = sizeof(ACMDRIVERDETAILS);
    std::uint32_t fccType = 0; // 'audc'
    std::uint32_t fccComp = 0;
    std::uint16_t wMid = 0;
    std::uint16_t wPid = 0;
    std::uint32_t vdwACM = 0;
    std::uint32_t vdwDriver = 0;
    std::uint32_t fdwSupport = 0;
    std::uint32_t cFormatTags = 0;
    std::uint32_t cFilterTags = 0;
    char szShortName[32] = {};
    char szLongName[128] = {};
    char szCopyright[80] = {};
    char szLicensing[128] = {};
    char szFeatures[512] = {};
};

struct ACMFORMATTAGDETAILS {
    std::uint32_t cbStruct = sizeof(ACMFORMATTAGDETAILS);
    std::uint32_t dwFormatTagIndex = 0;
    std::uint32_t dwFormatTag = 0;
    std::uint32_t cbFormatSize = 0;
    std::uint32_t fdwSupport = 0;
    std::uint32_t cStandardFormats = 0;
    char szFormatTag[48] = {};
};

struct ACMFORMATDETAILS {
    std::uint32_t cbStruct = sizeof(ACMFORMATDETAILS);
    std::uint32_t dwFormatIndex = 0;
    std::uint32_t dwFormatTag = 0; // 0: every tag
    std::uint32_t fdwSupport = 0;
    LPWAVEFORMATEX pwfx = nullptr; // work buffer the driver writes each format into
    std::uint32_t cbwfx = 0;
    char szFormat[128] = {}; // display name, UTF-8
};

// Callbacks: return true to go on with the enumeration.
using ACMDRIVERENUMCB = std::function<bool(HACMDRIVERID hadid, std::uintptr_t dwInstance, std::uint32_t fdwSupport)>;
using ACMFORMATTAGENUMCB = std::function<bool(
    HACMDRIVERID hadid, ACMFORMATTAGDETAILS& details, std::uintptr_t dwInstance, std::uint32_t fdwSupport)>;
using ACMFORMATENUMCB = std::function<bool(
    HACMDRIVERID hadid, ACMFORMATDETAILS& details, std::uintptr_t dwInstance, std::uint32_t fdwSupport)>;

struct ACMFORMATCHOOSE {
    std::uint32_t cbStruct = sizeof(ACMFORMATCHOOSE);
    std::uint32_t fdwStyle = 0;
    void* hwndOwner = nullptr; // the owner window, when the caller has one
    LPWAVEFORMATEX pwfx = nullptr; // in: the starting format (INITTOWFXSTRUCT); out: the choice
    std::uint32_t cbwfx = 0;
    std::string pszTitle; // UTF-8
    std::string szFormatTag; // out: display name of the chosen tag
    std::string szFormat; // out: display name of the chosen format
    std::uint32_t fdwEnum = 0;
    LPWAVEFORMATEX pwfxEnum = nullptr;
};

// ---- streams ----
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, LPCWAVEFORMATEX pwfxSrc, LPCWAVEFORMATEX pwfxDst,
    const void* pwfltr, std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen);
MMRESULT acmStreamClose(HACMSTREAM has, std::uint32_t fdwClose);
MMRESULT acmStreamSize(HACMSTREAM has, std::uint32_t cbInput, std::uint32_t* pdwOutputBytes, std::uint32_t fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwPrepare);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwUnprepare);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwConvert);
MMRESULT acmStreamReset(HACMSTREAM has, std::uint32_t fdwReset);

// ---- formats ----
MMRESULT acmFormatSuggest(
    HACMDRIVER had, LPCWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst, std::uint32_t cbwfxDst, std::uint32_t fdwSuggest);
MMRESULT acmFormatTagEnum(HACMDRIVER had, ACMFORMATTAGDETAILS* paftd, const ACMFORMATTAGENUMCB& fnCallback,
    std::uintptr_t dwInstance, std::uint32_t fdwEnum);
MMRESULT acmFormatEnum(HACMDRIVER had, ACMFORMATDETAILS* pafd, const ACMFORMATENUMCB& fnCallback,
    std::uintptr_t dwInstance, std::uint32_t fdwEnum);
// Runs the format chooser that the user interface installed (SetFormatChooser);
// 0 when a format was chosen, ACMERR_CANCELED when the operator cancelled.
MMRESULT acmFormatChoose(ACMFORMATCHOOSE* pafmtc);
using FormatChooser = std::function<MMRESULT(ACMFORMATCHOOSE&)>;
void SetFormatChooser(FormatChooser chooser);

// ---- drivers ----
MMRESULT acmDriverEnum(const ACMDRIVERENUMCB& fnCallback, std::uintptr_t dwInstance, std::uint32_t fdwEnum);
MMRESULT acmDriverDetails(HACMDRIVERID hadid, ACMDRIVERDETAILS* padd, std::uint32_t fdwDetails);
MMRESULT acmDriverOpen(HACMDRIVER* phad, HACMDRIVERID hadid, std::uint32_t fdwOpen);
MMRESULT acmDriverClose(HACMDRIVER had, std::uint32_t fdwClose);
MMRESULT acmMetrics(HACMDRIVERID hadid, std::uint32_t uMetric, std::uint32_t* pMetric);
MMRESULT acmMetrics(HACMDRIVER had, std::uint32_t uMetric, std::uint32_t* pMetric);
// Adds a driver behind the built-in ones (it gets ACMDRIVERDETAILS_SUPPORTF_LOCAL);
// removing it again makes its identifier invalid.
MMRESULT acmDriverAdd(HACMDRIVERID* phadid, std::shared_ptr<Driver> driver);
MMRESULT acmDriverRemove(HACMDRIVERID hadid, std::uint32_t fdwRemove);

} // namespace lumora::acm

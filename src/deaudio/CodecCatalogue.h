#pragma once
// The catalogue of the compression manager's drivers: for every enabled driver
// one TdeCodec holding its details, priority, support flags and every format it
// offers with its display name. Built on first use, rebuilt on request, freed
// at program end. Used from one thread at a time (no lock).
#include "common/Errors.h"
#include "platform/acm/Acm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// An index outside the catalogue.
class EListError : public ELumoraError {
public:
    using ELumoraError::ELumoraError;
};

class TdeCodec {
public:
    // The seven support flags, as bits of Support.
    enum TCodecSupportFlag : std::uint8_t {
        csCodec = 1 << 0,
        csConverter = 1 << 1,
        csFilter = 1 << 2,
        csHardware = 1 << 3,
        csAsync = 1 << 4,
        csLocal = 1 << 5,
        csDisabled = 1 << 6,
    };

    // One offered format: its display name and a block of MaxFormatSize bytes
    // whose first cbSize + 18 are the format.
    struct TFormat {
        std::string Name;
        std::vector<std::uint8_t> Format;
    };

    // Reads the driver; raises EACMCodecError (context line and the code's
    // text) when a query fails, and then never reaches the catalogue.
    explicit TdeCodec(acm::HACMDRIVERID DriverId);
    virtual ~TdeCodec();
    TdeCodec(const TdeCodec&) = delete;
    TdeCodec& operator=(const TdeCodec&) = delete;

    std::uint8_t Support = 0;
    std::string Copyright;
    acm::ACMDRIVERDETAILS Details;
    acm::HACMDRIVERID DriverId = nullptr;
    acm::HACMDRIVER DriverHandle = nullptr; // open only inside the constructor
    std::uint32_t Priority = 0;
    std::string Features;
    std::vector<TFormat> Formats; // in the driver's order
    bool DriverOpen = false;
    std::string Licensing;
    std::string LongName;
    std::string ShortName;
    std::uint32_t MaxFormatSize = 0; // at least 18
    std::uint32_t MaxExtraSize = 0; // MaxFormatSize - 18

private:
    bool FormatEnumCallback(acm::HACMDRIVERID Id, acm::ACMFORMATDETAILS& FormatDetails, std::uintptr_t Instance,
        std::uint32_t SupportFlags);
};

// The number of codecs (enumerating the drivers on first use).
std::int32_t CodecCount();
// The codec at Index (enumerating on first use); EListError outside 0..count-1.
TdeCodec* GetCodec(std::int32_t Index);
// Frees every codec; keeps the (empty) list; builds nothing.
void ClearCodecs();
// Rebuilds the catalogue from the drivers present now; a driver whose queries
// fail is left out.
void EnumerateCodecs();
// Whether the catalogue has been built since the program started.
bool CodecListExists();

} // namespace lumora

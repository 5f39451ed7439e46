// The wave format's questions to the compression manager.
#include "deaudio/AudioErrors.h"
#include "deaudio/TdeWaveFormat.h"

#include "platform/acm/Acm.h"

#include <cassert>

namespace lumora {

bool ConversionPossible(const TdeWaveFormat& Src, const TdeWaveFormat& Dst, bool RealTime)
{
    // With the query flag, acmStreamOpen only tests whether a converter exists, so no stream
    // handle is asked for.
    const std::uint32_t flags = acm::ACM_STREAMOPENF_QUERY | (RealTime ? 0 : acm::ACM_STREAMOPENF_NONREALTIME);
    return acm::acmStreamOpen(nullptr, nullptr, Src.WaveFormat(), Dst.WaveFormat(), nullptr, 0, 0, flags)
        == MMSYSERR_NOERROR;
}

void TdeWaveFormat::SuggestPcmFor(const TdeWaveFormat& Source)
{
    // The copy of Source serves as the hint, keeping its rate, channels and tail; only the tag is
    // switched to PCM, and the WFORMATTAG flag holds the suggestion to that tag.
    TdeWaveFormat suggested(Source);
    suggested.SetFormatTag(WAVE_FORMAT_PCM);
    CheckMMResult<EACMConversionError>(acm::acmFormatSuggest(nullptr, Source.WaveFormat(), suggested.WaveFormat(),
        BufferSize, acm::ACM_FORMATSUGGESTF_WFORMATTAG));
    // A suggestion alone does not prove a path exists, so the non-real-time query confirms one
    // before this object changes.
    if (!ConversionPossible(Source, suggested, false))
        throw EACMConversionError(AudioConsts::SConversionNotPossible);
    // Assigning only at the end leaves this format untouched when either step throws.
    Assign(suggested);
}

bool TdeWaveFormat::SelectFormat(const std::string& Title)
{
    // The chooser works on a copy: bytes it does not write keep this buffer's values.
    TdeWaveFormat work(*this);
    acm::ACMFORMATCHOOSE chooser;
    chooser.fdwStyle = acm::ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    chooser.pwfx = work.WaveFormat();
    // The whole buffer is offered to the chooser, so a codec's extra bytes fit up to 494.
    chooser.cbwfx = BufferSize;
    chooser.pszTitle = Title;
    const MMRESULT result = acm::acmFormatChoose(&chooser);
    switch (result) {
    case MMSYSERR_NOERROR:
        // The chooser's extra bytes plus the 18-byte header must fit in the 512-byte buffer.
        assert(work.Header().cbSize + WAVEFORMATEX::WireSize <= BufferSize);
        Assign(work);
        return true;
    case ACMERR_CANCELED:
        return false;
    default:
        CheckMMResult<EACMConversionError>(result, AudioConsts::SErrorSelectingFormat);
        return false;
    }
}

} // namespace lumora

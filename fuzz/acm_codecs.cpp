// Each codec driver's decoder and encoder on arbitrary formats and blocks.
// Input: a mode byte, a 16-bit length and that many bytes of a format record
// (the rest of its 512-byte buffer zero, as a FormatReply carries it), then
// the data. Decoding: the format to the PCM the manager suggests for it.
// Encoding: 16-bit PCM of the format's rate and channels into the format.
#include "FuzzInput.h"

#include "common/MMSystem.h"
#include "platform/acm/Acm.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace lumora;
using namespace lumora::acm;

namespace {

void Run(const std::uint8_t* src, const std::uint8_t* dst, const std::uint8_t* data, std::size_t size, int pieces)
{
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, src, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
        return;
    // Fed in pieces, as the converter chain hands on what arrived.
    const std::size_t piece = size / std::size_t(pieces) + 1;
    std::vector<std::uint8_t> in, out;
    for (std::size_t at = 0; at < size; at += piece) {
        in.assign(data + at, data + std::min(size, at + piece));
        std::uint32_t outSize = 0;
        if (acmStreamSize(stream, std::uint32_t(in.size()), &outSize, ACM_STREAMSIZEF_SOURCE) != 0 || outSize == 0)
            continue;
        out.assign(outSize, 0);
        ACMSTREAMHEADER h;
        h.pbSrc = in.data();
        h.cbSrcLength = std::uint32_t(in.size());
        h.pbDst = out.data();
        h.cbDstLength = outSize;
        if (acmStreamPrepareHeader(stream, &h, 0) != 0)
            continue;
        acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
        if (h.cbSrcLengthUsed > h.cbSrcLength || h.cbDstLengthUsed > h.cbDstLength)
            __builtin_trap();
        acmStreamUnprepareHeader(stream, &h, 0);
    }
    acmStreamClose(stream, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.U8();
    const std::uint16_t length = input.U16();
    std::array<std::uint8_t, MaxFormatRecord> format{};
    const std::uint8_t* bytes = nullptr;
    const std::size_t got = input.Take(std::min<std::size_t>(length, format.size()), bytes);
    std::memcpy(format.data(), bytes, got);
    const WAVEFORMATEX f = WAVEFORMATEX::Read(format.data());
    const int pieces = 1 + (mode >> 4);

    std::array<std::uint8_t, MaxFormatRecord> pcm{};
    if (mode & 1) {
        WAVEFORMATEX::Pcm(f.nSamplesPerSec, f.nChannels, 16).Write(pcm.data());
        Run(pcm.data(), format.data(), input.Rest(), input.Left(), pieces);
    } else {
        WAVEFORMATEX p;
        p.wFormatTag = WAVE_FORMAT_PCM;
        p.Write(pcm.data());
        if (acmFormatSuggest(nullptr, format.data(), pcm.data(), MaxFormatRecord, ACM_FORMATSUGGESTF_WFORMATTAG) == 0)
            Run(format.data(), pcm.data(), input.Rest(), input.Left(), pieces);
    }
    return 0;
}

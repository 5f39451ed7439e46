/*
 * Wraps the compression manager calls the tests need. AllFormats walks every driver and every
 * format it lists, FindFormat picks the first matching record from that walk, Pcm builds a linear
 * PCM record, and RunStream pushes a buffer through one open stream. Format records are raw byte
 * vectors: an 18-byte header followed by cbSize extra bytes. Failures are reported through gtest
 * expectations and empty results, never thrown, so callers must check for an empty record or
 * output themselves.
 */
#pragma once
// Helpers for driving the compression manager in tests.
#include "platform/acm/Acm.h"
#include "platform/acm/AcmDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::acm::test {

using Record = std::vector<std::uint8_t>;

// One enumerated format: the driver it came from, that driver's short name, the record copied out
// of the shared work buffer, and the format's display name.
struct Listed {
    HACMDRIVERID driver;
    std::string driverName;
    Record format;
    std::string name;
};

// Every format of every driver, in driver order and each driver's own order.
inline std::vector<Listed> AllFormats()
{
    std::vector<Listed> out;
    // Each callback returns true to keep enumerating; a driver that fails to open is skipped
    // rather than ending the walk or failing the test.
    acmDriverEnum(
        [&](HACMDRIVERID id, std::uintptr_t, std::uint32_t) {
            ACMDRIVERDETAILS details;
            acmDriverDetails(id, &details, 0);
            HACMDRIVER had = nullptr;
            if (acmDriverOpen(&had, id, 0) != 0)
                return true;
            // A single 512-byte work buffer is reused for every format of this driver, which is
            // why each record is copied out in the callback before the next format overwrites it.
            Record work(512);
            ACMFORMATDETAILS fd;
            fd.pwfx = work.data();
            fd.cbwfx = 512;
            acmFormatEnum(
                had, &fd,
                [&](HACMDRIVERID, ACMFORMATDETAILS& d, std::uintptr_t, std::uint32_t) {
                    const WAVEFORMATEX w = WAVEFORMATEX::Read(d.pwfx);
                    // The copy is 18 + cbSize bytes, the fixed header plus its extra bytes; a mono
                    // GSM record with cbSize 2 gives 20 bytes.
                    out.push_back({id, details.szShortName, Record(d.pwfx, d.pwfx + 18 + w.cbSize), d.szFormat});
                    return true;
                },
                0, 0);
            acmDriverClose(had, 0);
            return true;
        },
        0, 0);
    return out;
}

// The first listed format with this tag, rate and channel count.
inline Record FindFormat(std::uint16_t tag, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits = 0)
{
    // Every call re-enumerates all drivers, so the first match follows driver order and then each
    // driver's own format order.
    for (const auto& l : AllFormats()) {
        const WAVEFORMATEX w = WAVEFORMATEX::Read(l.format.data());
        if (w.wFormatTag == tag && w.nSamplesPerSec == rate && w.nChannels == channels
            && (bits == 0 || w.wBitsPerSample == bits))
            return l.format;
    }
    // ADD_FAILURE marks the test failed but lets it continue; the empty record returned is what
    // callers test for before reading it.
    ADD_FAILURE() << "no format " << tag << " " << rate << " " << channels;
    return {};
}

inline Record Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits)
{
    return PcmRecord(rate, channels, bits).bytes;
}

// Converts input in chunks of `chunk` bytes through one stream, carrying the
// unconverted rest over as a caller of block-aligned conversion does.
inline std::vector<std::uint8_t> RunStream(const Record& src, const Record& dst, const std::vector<std::uint8_t>& input,
    std::size_t chunk = 4096)
{
    HACMSTREAM has = nullptr;
    EXPECT_EQ(acmStreamOpen(&has, nullptr, src.data(), dst.data(), nullptr, 0, 0, 0), 0u);
    if (has == nullptr)
        return {};
    std::vector<std::uint8_t> held, out;
    std::vector<std::uint8_t> dest;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
        // Held holds this chunk appended to whatever the previous conversion left unconsumed.
        held.insert(held.end(), input.begin() + pos, input.begin() + std::min(input.size(), pos + chunk));
        std::uint32_t need = 0;
        // With the SOURCE flag the size asked is the output for the whole blocks held; zero means
        // less than one block is held, so the loop waits for more input.
        EXPECT_EQ(acmStreamSize(has, static_cast<std::uint32_t>(held.size()), &need, ACM_STREAMSIZEF_SOURCE), 0u);
        if (need == 0)
            continue;
        dest.assign(need, 0);
        ACMSTREAMHEADER h;
        h.pbSrc = held.data();
        h.cbSrcLength = static_cast<std::uint32_t>(held.size());
        h.pbDst = dest.data();
        h.cbDstLength = need;
        EXPECT_EQ(acmStreamPrepareHeader(has, &h, 0), 0u);
        // BLOCKALIGN converts whole blocks only; cbSrcLengthUsed says how much was taken and the
        // rest stays held. For 22050 Hz PCM to GSM (640-byte blocks), a 2757-byte chunk converts
        // 2560 bytes and carries 197; any part block still held at the end is dropped.
        EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
        out.insert(out.end(), dest.begin(), dest.begin() + h.cbDstLengthUsed);
        held.erase(held.begin(), held.begin() + h.cbSrcLengthUsed);
        // The header is unprepared on each pass because the destination buffer is resized for
        // every conversion.
        EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), 0u);
    }
    EXPECT_EQ(acmStreamClose(has, 0), 0u);
    return out;
}

} // namespace lumora::acm::test

// The compression manager layer: the formats each driver lists, conversions of
// a tone through every driver, interoperation with another implementation
// (FFmpeg's decoders), and the stream calls' rules and result codes.
#include "AcmTestSupport.h"
#include "support/Signal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <map>

namespace lumora::acm::test {
namespace {

using lumora::test::Bytes;
using lumora::test::Channel;
using lumora::test::Frequency;
using lumora::test::SnrDb;
using lumora::test::Tone;

// One row of the advertised-format table: tag, channel count, rate, block align, average bytes per
// second, and the samples per block stored in the two bytes after the header.
struct Expected {
    std::uint16_t tag, channels;
    std::uint32_t rate;
    std::uint16_t align;
    std::uint32_t avg;
    std::uint16_t samplesPerBlock;
};

TEST(AcmFormats, CodecsAdvertiseTheCommonValues)
{
    // Average bytes per second is rate × align / samples per block, rounded down: GSM at 22050
    // gives 22050 × 65 / 320 = 4478.9 → 4478, and MS ADPCM at 22050 mono gives 22050 × 512 / 1012
    // = 11155.9 → 11155. For IMA (0x11), samples per block is (align − 4 × ch) × 2 / ch + 1, as in
    // (512 − 4) × 2 + 1 = 1017; for MS ADPCM (0x02) it is (align − 7 × ch) × 2 / ch + 2, as in
    // (256 − 7) × 2 + 2 = 500.
    const Expected table[] = {
        {0x31, 1, 8000, 65, 1625, 320}, {0x31, 1, 11025, 65, 2239, 320}, {0x31, 1, 22050, 65, 4478, 320},
        {0x31, 1, 44100, 65, 8957, 320}, {0x11, 1, 8000, 256, 4055, 505}, {0x11, 1, 11025, 256, 5588, 505},
        {0x11, 1, 22050, 512, 11100, 1017}, {0x11, 1, 44100, 1024, 22125, 2041}, {0x11, 2, 8000, 512, 8110, 505},
        {0x11, 2, 11025, 512, 11177, 505}, {0x11, 2, 22050, 1024, 22201, 1017}, {0x11, 2, 44100, 2048, 44251, 2041},
        {0x02, 1, 8000, 256, 4096, 500}, {0x02, 1, 11025, 256, 5644, 500}, {0x02, 1, 22050, 512, 11155, 1012},
        {0x02, 1, 44100, 1024, 22179, 2036}, {0x02, 2, 8000, 512, 8192, 500}, {0x02, 2, 11025, 512, 11289, 500},
        {0x02, 2, 22050, 1024, 22311, 1012}, {0x02, 2, 44100, 2048, 44359, 2036},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(testing::Message() << "tag " << e.tag << " ch " << e.channels << " rate " << e.rate);
        const Record r = FindFormat(e.tag, e.rate, e.channels);
        ASSERT_FALSE(r.empty());
        const WAVEFORMATEX w = WAVEFORMATEX::Read(r.data());
        EXPECT_EQ(w.nBlockAlign, e.align);
        EXPECT_EQ(w.nAvgBytesPerSec, e.avg);
        EXPECT_EQ(w.wBitsPerSample, e.tag == 0x31 ? 0 : 4);
        // MS ADPCM carries 32 extra bytes: 2 for samples per block, 2 for the pair count, and
        // seven coefficient pairs of 4 bytes; the others carry only the 2-byte samples per block.
        EXPECT_EQ(w.cbSize, e.tag == 0x02 ? 32 : 2);
        // Samples per block is read little-endian from bytes 18 and 19, the first extra bytes
        // after the header.
        EXPECT_EQ(r[18] | (r[19] << 8), e.samplesPerBlock);
        if (e.tag == 0x02) {
            // The first value, 7, is the coefficient-pair count at bytes 20 and 21; the fourteen
            // after it are the seven pairs, each a signed 16-bit little-endian value.
            const std::int16_t coef[] = {7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
            for (int i = 0; i < 15; ++i)
                EXPECT_EQ(static_cast<std::int16_t>(r[20 + 2 * i] | (r[21 + 2 * i] << 8)), coef[i]) << i;
        }
    }
    // Tags 6 and 7 (the A-law and mu-law cases below) store one byte per sample per channel, so
    // block align equals the channel count and the byte rate is rate × channels.
    for (std::uint16_t tag : {6, 7})
        for (std::uint16_t ch : {1, 2}) {
            const WAVEFORMATEX w = WAVEFORMATEX::Read(FindFormat(tag, 22050, ch).data());
            EXPECT_EQ(w.wBitsPerSample, 8);
            EXPECT_EQ(w.nBlockAlign, ch);
            EXPECT_EQ(w.nAvgBytesPerSec, 22050u * ch);
            EXPECT_EQ(w.cbSize, 0);
        }
    // GSM is mono only.
    for (const auto& l : AllFormats()) {
        const WAVEFORMATEX w = WAVEFORMATEX::Read(l.format.data());
        EXPECT_FALSE(w.wFormatTag == 0x31 && w.nChannels != 1);
    }
}

TEST(AcmFormats, SuggestGivesThePcmACodecDecodesTo)
{
    struct Case {
        Record src;
        Record pcm;
    };
    const Case cases[] = {
        {FindFormat(0x31, 22050, 1), Pcm(22050, 1, 16)},
        {FindFormat(0x11, 44100, 2), Pcm(44100, 2, 16)},
        {FindFormat(0x02, 8000, 1), Pcm(8000, 1, 16)},
        {FindFormat(0x06, 11025, 2), Pcm(11025, 2, 16)},
        {Pcm(22050, 2, 8), Pcm(22050, 2, 8)},
    };
    for (const auto& c : cases) {
        // The destination is zeroed except for its tag; with the WFORMATTAG flag the suggestion
        // keeps that tag and fills in the rest, and its first 18 bytes are compared with the plain
        // PCM record, so a PCM source suggests itself.
        Record dst(512, 0);
        dst[0] = 1; // PCM
        ASSERT_EQ(acmFormatSuggest(nullptr, c.src.data(), dst.data(), 512, ACM_FORMATSUGGESTF_WFORMATTAG), 0u);
        EXPECT_EQ(Record(dst.begin(), dst.begin() + 18), c.pcm);
    }
    // And the codec format for a PCM source when the tag asks for it.
    Record gsm(512, 0);
    gsm[0] = 0x31;
    ASSERT_EQ(acmFormatSuggest(nullptr, Pcm(22050, 1, 16).data(), gsm.data(), 512, ACM_FORMATSUGGESTF_WFORMATTAG), 0u);
    // Twenty bytes are compared: the GSM header plus its two extra bytes.
    EXPECT_EQ(Record(gsm.begin(), gsm.begin() + 20), FindFormat(0x31, 22050, 1));

    Record unknown = Pcm(22050, 1, 16);
    unknown[0] = 0x55; // a tag no driver knows
    Record dst(512, 0);
    dst[0] = 1;
    EXPECT_EQ(acmFormatSuggest(nullptr, unknown.data(), dst.data(), 512, ACM_FORMATSUGGESTF_WFORMATTAG),
        ACMERR_NOTPOSSIBLE);
}

// One codec round trip: a name for the failure trace, the coded format, the tone's rate and
// channel count, and the lowest acceptable signal-to-noise ratio in dB.
struct RoundTrip {
    const char* name;
    Record coded;
    std::uint32_t rate;
    std::uint16_t channels;
    double minSnr;
};

// PCM → codec → PCM of a 440 Hz tone through every driver: the tone comes back
// at its frequency with at least the ratio such a codec reaches.
TEST(AcmConversion, EveryDriverRoundTripsATone)
{
    const RoundTrip cases[] = {
        {"GSM 22050", FindFormat(0x31, 22050, 1), 22050, 1, 22},
        {"GSM 8000", FindFormat(0x31, 8000, 1), 8000, 1, 26},
        {"IMA mono", FindFormat(0x11, 22050, 1), 22050, 1, 30},
        {"IMA stereo", FindFormat(0x11, 44100, 2), 44100, 2, 30},
        {"MS ADPCM mono", FindFormat(0x02, 22050, 1), 22050, 1, 35},
        {"MS ADPCM stereo", FindFormat(0x02, 11025, 2), 11025, 2, 35},
        {"A-law", FindFormat(0x06, 22050, 1), 22050, 1, 33},
        {"mu-law", FindFormat(0x07, 8000, 2), 8000, 2, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pcm = Bytes(Tone(440, c.rate, c.rate, c.channels)); // one second
        const Record linear = Pcm(c.rate, c.channels, 16);
        // 2757 is odd and not a multiple of any block size here, so chunks split blocks and even
        // 16-bit samples, exercising RunStream's carry-over.
        const auto coded = RunStream(linear, c.coded, pcm, 2757);
        const WAVEFORMATEX w = WAVEFORMATEX::Read(c.coded.data());
        EXPECT_EQ(coded.size() % w.nBlockAlign, 0u);
        // One second of input should code to about one second's nAvgBytesPerSec, within one block
        // plus one byte, since a trailing part block is dropped.
        EXPECT_NEAR(double(coded.size()), double(w.nAvgBytesPerSec), w.nBlockAlign + 1.0);
        // Decoding uses 1000-byte chunks, again not block-aligned (for example 1000 is not a
        // multiple of GSM's 65), so the decoder side carries partial blocks too.
        const auto back = RunStream(c.coded, linear, coded, 1000);
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto s = Channel(back, c.channels, ch);
            EXPECT_NEAR(Frequency(s, c.rate), 440, 2);
            EXPECT_GT(SnrDb(s, 440, c.rate), c.minSnr);
        }
    }
}

TEST(AcmConversion, PcmConverterChangesRateBitsAndChannels)
{
    struct Case {
        Record from, to;
        double minSnr;
    };
    const Case cases[] = {
        {Pcm(22050, 1, 16), Pcm(44100, 1, 16), 60},
        {Pcm(44100, 2, 16), Pcm(8000, 1, 16), 60},
        {Pcm(22050, 1, 16), Pcm(22050, 2, 8), 35},
        {Pcm(11025, 2, 8), Pcm(22050, 1, 16), 35},
        {Pcm(22050, 1, 16), Pcm(22050, 1, 16), 90},
    };
    for (const auto& c : cases) {
        const WAVEFORMATEX in = WAVEFORMATEX::Read(c.from.data()), out = WAVEFORMATEX::Read(c.to.data());
        SCOPED_TRACE(testing::Message() << in.nSamplesPerSec << "/" << in.wBitsPerSample << "/" << in.nChannels << " → "
                                        << out.nSamplesPerSec << "/" << out.wBitsPerSample << "/" << out.nChannels);
        auto tone = Bytes(Tone(440, in.nSamplesPerSec, in.nSamplesPerSec, in.nChannels));
        // The 8-bit source is unsigned: the high byte of each signed 16-bit sample shifted up by
        // 128, so −32768 becomes 0 and 32767 becomes 255.
        if (in.wBitsPerSample == 8) { // 16 → 8 bit by hand for the source
            std::vector<std::uint8_t> eight;
            for (std::size_t i = 0; i + 1 < tone.size(); i += 2)
                eight.push_back(static_cast<std::uint8_t>((static_cast<std::int16_t>(tone[i] | (tone[i + 1] << 8)) >> 8) + 128));
            tone = eight;
        }
        auto result = RunStream(c.from, c.to, tone, 3000);
        // The output length must be within 1% of one second at the output format's byte rate.
        EXPECT_NEAR(double(result.size()), double(out.nAvgBytesPerSec), out.nAvgBytesPerSec * 0.01);
        if (out.wBitsPerSample == 8) {
            std::vector<std::uint8_t> wide;
            // Widens unsigned 8-bit output back to signed 16-bit little-endian so the same
            // analysis helpers apply; 255 becomes (255 − 128) × 256 = 32512.
            for (std::uint8_t b : result) {
                const int v = (b - 128) * 256;
                wide.push_back(static_cast<std::uint8_t>(v));
                wide.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            result = wide;
        }
        for (int ch = 0; ch < out.nChannels; ++ch) {
            const auto s = Channel(result, out.nChannels, ch);
            EXPECT_NEAR(Frequency(s, out.nSamplesPerSec), 440, 2);
            EXPECT_GT(SnrDb(s, 440, out.nSamplesPerSec), c.minSnr);
        }
    }
}

TEST(AcmConversion, ChannelChangesKeepTheLevel)
{
    // The largest absolute 16-bit value of one channel in interleaved data, starting 2 × ch bytes
    // in and stepping 2 × channels bytes per frame.
    auto peak = [](const std::vector<std::uint8_t>& pcm, int channels, int ch) {
        int best = 0;
        for (std::size_t i = 2 * ch; i + 1 < pcm.size(); i += 2 * channels)
            best = std::max(best, std::abs(int(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)))));
        return best;
    };
    const auto mono = Bytes(Tone(440, 22050, 22050, 1));
    const int monoPeak = peak(mono, 1, 0);
    const auto stereo = RunStream(Pcm(22050, 1, 16), Pcm(22050, 2, 16), mono, 3000);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR(peak(stereo, 2, ch), monoPeak, monoPeak * 0.02) << "each channel carries the mono sample";
    const auto back = RunStream(Pcm(22050, 2, 16), Pcm(22050, 1, 16), stereo, 3000);
    EXPECT_NEAR(peak(back, 1, 0), monoPeak, monoPeak * 0.02) << "two equal channels average to the same level";
}

// Bytes from our encoders decoded by FFmpeg: the formats and blocks are those
// other implementations understand.
std::vector<std::uint8_t> FfmpegDecode(AVCodecID id, const Record& format, const std::vector<std::uint8_t>& data)
{
    const WAVEFORMATEX w = WAVEFORMATEX::Read(format.data());
    const AVCodec* codec = avcodec_find_decoder(id);
    EXPECT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = static_cast<int>(w.nSamplesPerSec);
    av_channel_layout_default(&ctx->ch_layout, w.nChannels);
    // Block align, bits per sample and the extra bytes after the 18-byte header are handed over
    // from our record, so FFmpeg decodes with exactly the layout our encoder advertised.
    ctx->block_align = w.nBlockAlign;
    ctx->bits_per_coded_sample = w.wBitsPerSample;
    if (w.cbSize > 0) {
        // The extradata buffer is allocated with FFmpeg's required zeroed padding beyond cbSize.
        ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(w.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, format.data() + 18, w.cbSize);
        ctx->extradata_size = w.cbSize;
    }
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> out;
    // One packet per whole block; a trailing part block in the data is never sent.
    for (std::size_t pos = 0; pos + w.nBlockAlign <= data.size(); pos += w.nBlockAlign) {
        av_new_packet(pkt, w.nBlockAlign);
        std::memcpy(pkt->data, data.data() + pos, w.nBlockAlign);
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        // All frames ready after each packet are drained before the next packet is sent.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const int ch = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < ch; ++c) {
                    // Samples are read as 16-bit from either planar or interleaved frames and
                    // written interleaved little-endian, the same layout RunStream produces, so
                    // Channel and SnrDb treat both outputs alike.
                    const std::int16_t v = av_sample_fmt_is_planar(AVSampleFormat(frame->format))
                        ? reinterpret_cast<std::int16_t*>(frame->extended_data[c])[i]
                        : reinterpret_cast<std::int16_t*>(frame->extended_data[0])[i * ch + c];
                    out.push_back(static_cast<std::uint8_t>(v));
                    out.push_back(static_cast<std::uint8_t>(v >> 8));
                }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

TEST(AcmConversion, OtherImplementationsDecodeOurBlocks)
{
    struct Case {
        AVCodecID id;
        Record format;
        double minSnr;
    };
    const Case cases[] = {
        {AV_CODEC_ID_GSM_MS, FindFormat(0x31, 22050, 1), 18},
        {AV_CODEC_ID_ADPCM_IMA_WAV, FindFormat(0x11, 22050, 2), 25},
        {AV_CODEC_ID_ADPCM_MS, FindFormat(0x02, 22050, 2), 25},
        {AV_CODEC_ID_PCM_ALAW, FindFormat(0x06, 8000, 1), 33},
        {AV_CODEC_ID_PCM_MULAW, FindFormat(0x07, 8000, 1), 33},
    };
    for (const auto& c : cases) {
        const WAVEFORMATEX w = WAVEFORMATEX::Read(c.format.data());
        SCOPED_TRACE(w.wFormatTag);
        const Record linear = Pcm(w.nSamplesPerSec, w.nChannels, 16);
        const auto coded = RunStream(linear, c.format, Bytes(Tone(440, w.nSamplesPerSec, w.nSamplesPerSec, w.nChannels)));
        const auto theirs = FfmpegDecode(c.id, c.format, coded);
        const auto ours = RunStream(c.format, linear, coded);
        // Both decoders must produce the same number of bytes from the same coded blocks before
        // their sound is compared.
        ASSERT_EQ(theirs.size(), ours.size());
        // Their decoder may round differently (IMA), but the sound is the same.
        for (int ch = 0; ch < w.nChannels; ++ch) {
            const double snr = SnrDb(Channel(theirs, w.nChannels, ch), 440, w.nSamplesPerSec);
            EXPECT_GT(snr, c.minSnr);
            // Their decoder's ratio must lie within 1 dB of ours on each channel.
            EXPECT_NEAR(snr, SnrDb(Channel(ours, w.nChannels, ch), 440, w.nSamplesPerSec), 1.0);
        }
    }
}

TEST(AcmStreams, QueriesSizesAndHeaderRules)
{
    const Record pcm = Pcm(22050, 1, 16), gsm = FindFormat(0x31, 22050, 1);
    // Query mode answers without a stream; impossible routes are refused.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, pcm.data(), gsm.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY), 0u);
    // A query passes a null handle and no stream is created; PCM at 8000 Hz cannot go to GSM at
    // 22050 Hz, and GSM cannot go straight to IMA ADPCM, so both queries return
    // ACMERR_NOTPOSSIBLE.
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, Pcm(8000, 1, 16).data(), gsm.data(), nullptr, 0, 0,
                  ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME),
        ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, gsm.data(), FindFormat(0x11, 22050, 1).data(), nullptr, 0, 0,
                  ACM_STREAMOPENF_QUERY),
        ACMERR_NOTPOSSIBLE);

    HACMSTREAM has = nullptr;
    ASSERT_EQ(acmStreamOpen(&has, nullptr, pcm.data(), gsm.data(), nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME), 0u);
    std::uint32_t size = 99;
    // 639 bytes is 319.5 samples, under one 320-sample block of 640 bytes, so the size is 0; 640 ×
    // 3 + 100 bytes hold three whole blocks, giving 3 × 65 = 195 coded bytes.
    EXPECT_EQ(acmStreamSize(has, 639, &size, ACM_STREAMSIZEF_SOURCE), 0u);
    EXPECT_EQ(size, 0u); // less than one block of 320 samples
    EXPECT_EQ(acmStreamSize(has, 640 * 3 + 100, &size, ACM_STREAMSIZEF_SOURCE), 0u);
    EXPECT_EQ(size, 65u * 3);
    // In the other direction, 130 coded bytes are two GSM blocks, needing 2 × 640 = 1280 source
    // bytes.
    EXPECT_EQ(acmStreamSize(has, 130, &size, ACM_STREAMSIZEF_DESTINATION), 0u);
    EXPECT_EQ(size, 1280u);

    std::vector<std::uint8_t> src(2000), dst(195);
    ACMSTREAMHEADER h;
    h.pbSrc = src.data();
    h.cbSrcLength = 2000;
    h.pbDst = dst.data();
    h.cbDstLength = 195;
    // Converting with a header that was never prepared is refused with ACMERR_UNPREPARED.
    EXPECT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(has, &h, 0), 0u);
    EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    h.cbSrcLength = 1300; // shorter than prepared: allowed
    // 1300 bytes hold two whole blocks: 1280 bytes are used, 130 coded bytes are written, and the
    // last 20 bytes are left for the caller.
    ASSERT_EQ(acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
    EXPECT_EQ(h.cbSrcLengthUsed, 1280u);
    EXPECT_EQ(h.cbDstLengthUsed, 130u);
    // Unpreparing wants the prepared length back.
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), MMSYSERR_INVALPARAM);
    // Restoring the 2000-byte length that was prepared lets unprepare succeed.
    h.cbSrcLength = 2000;
    EXPECT_EQ(acmStreamUnprepareHeader(has, &h, 0), 0u);
    EXPECT_EQ(acmStreamReset(has, 0), 0u);
    EXPECT_EQ(acmStreamClose(has, 0), 0u);
    // A closed stream's handle is no longer valid.
    EXPECT_EQ(acmStreamSize(has, 640, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamClose(has, 0), MMSYSERR_INVALHANDLE);
}

TEST(AcmStreams, HostileFormatsAndBlocksAreRefusedOrDecodedSafely)
{
    const Record pcm = Pcm(22050, 1, 16);
    // Nonsense formats from outside: refused, never read past their record.
    Record bad = FindFormat(0x02, 22050, 1);
    // Bytes 16 and 17 are the little-endian cbSize of the record.
    bad[16] = 0x58; // cbSize 600
    bad[17] = 0x02;
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, bad.data(), pcm.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
        ACMERR_NOTPOSSIBLE);
    Record zeroChannels = pcm;
    // Byte 2 is the low byte of the channel count; for this mono record the high byte is already
    // 0, so the count becomes 0.
    zeroChannels[2] = 0;
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, zeroChannels.data(), pcm.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
        ACMERR_NOTPOSSIBLE);
    Record hugeAlign = FindFormat(0x11, 22050, 1);
    // Bytes 12 and 13 are the block align, set here to 65535.
    hugeAlign[12] = 0xff;
    hugeAlign[13] = 0xff;
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, hugeAlign.data(), pcm.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
        ACMERR_NOTPOSSIBLE);
    // Random bytes as coded blocks decode to something, without faults.
    std::vector<std::uint8_t> noise(8192);
    // A fixed seed makes the noise the same on every run; each byte takes bits 16 to 23 of the
    // linear congruential step.
    std::uint32_t x = 12345;
    for (auto& b : noise)
        b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    for (const auto& f : {FindFormat(0x31, 22050, 1), FindFormat(0x11, 22050, 2), FindFormat(0x02, 22050, 2)}) {
        const WAVEFORMATEX w = WAVEFORMATEX::Read(f.data());
        const auto out = RunStream(f, Pcm(22050, w.nChannels, 16), noise);
        // Only that some PCM comes out is checked; the content of decoded noise is not.
        EXPECT_GT(out.size(), 0u);
    }
}

TEST(AcmStreams, MsAdpcmTakesAnySixteenBitCoefficients)
{
    // One coefficient pair at the bottom of the range, and a block whose
    // starting samples are there too: the prediction is 2^31 / 256, far beyond
    // the sample range, so the first coded sample clamps at the top.
    Record format = FindFormat(0x02, 8000, 1);
    // Block align is read from bytes 12 and 13 so the test block is exactly one block long.
    const std::uint16_t align = static_cast<std::uint16_t>(format[12] | (format[13] << 8));
    // Bytes 20 and 21 are the pair count, following samples per block at bytes 18 and 19.
    format[18 + 2] = 1; // one coefficient pair
    format[18 + 3] = 0;
    for (int i = 0; i < 4; ++i)
        format[18 + 4 + i] = i % 2 == 0 ? 0x00 : 0x80; // -32768, -32768
    std::vector<std::uint8_t> block(align, 0x00); // codes 0: the prediction alone
    block[0] = 0;                                  // predictor
    // Bytes 1 and 2 hold the little-endian delta 16; bytes 3–4 and 5–6 hold the two starting
    // samples.
    block[1] = 16;                                 // delta
    block[3] = block[5] = 0x00;
    block[4] = block[6] = 0x80;                    // both starting samples -32768
    block[2] = 0;
    const auto out = RunStream(format, Pcm(8000, 1, 16), block);
    ASSERT_GE(out.size(), 6u);
    // Bytes 4 and 5 are the third output sample, after the two starting samples the block header
    // yields, and it must sit at the top of the 16-bit range.
    EXPECT_EQ(static_cast<std::int16_t>(out[4] | (out[5] << 8)), 32767);
}

} // namespace
} // namespace lumora::acm::test

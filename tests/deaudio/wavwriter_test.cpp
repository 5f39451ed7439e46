/*
 * Tests a RIFF WAV writer that lays a header and then audio blocks onto a stream it is given,
 * starting wherever that stream stands. The header and data are checked byte by byte for PCM and
 * for a codec format whose wave format record carries extra bytes. Other tests check that the size
 * fields are current after every block, that writes past the 4 GiB the size fields can hold are
 * refused, and that a full disk is reported. Outside tools (ffprobe, soxi) confirm that other
 * readers accept the files. Each writer lives in a scope that closes before the stream's bytes are
 * examined.
 */
#include "common/Streams.h"
#include "deaudio/deAudioStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <cstring>
#include <vector>

#include <unistd.h>

using namespace lumora;
using lumora::test::ReadWholeFile;
using lumora::test::TempDir;

namespace {

// Reads a little-endian 32-bit field, so bytes 10 00 00 00 give 16; o + 3 must lie inside b.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t o)
{
    return std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) | (std::uint32_t(b[o + 2]) << 16)
        | (std::uint32_t(b[o + 3]) << 24);
}

// Takes the four-character chunk id starting at o, for example "RIFF" or "fmt "; o + 4 must not
// pass the end of b.
std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t o)
{
    return std::string(reinterpret_cast<const char*>(b.data()) + o, 4);
}

TdeWaveFormat Pcm16Mono22050()
{
    TdeWaveFormat f;
    f.SetPcm(22050, 1, 16);
    return f;
}

// GSM 6.10 packs 320 samples into 65-byte blocks, so 22050 / 320 * 65 = 4478.9 is stored as 4478
// bytes a second.
TdeWaveFormat Gsm610Mono22050()
{
    TdeWaveFormat f;
    f.SetFormatTag(WAVE_FORMAT_GSM610);
    f.SetChannels(1);
    f.SetSamplesPerSec(22050);
    f.SetAvgBytesPerSec(4478);
    f.SetBlockAlign(65);
    f.SetBitsPerSample(0);
    f.SetExtraSize(2);
    // The two extra bytes after cbSize hold samples per block, little-endian: 320 = 0x0140 gives
    // 40 01.
    f.WaveFormat()[18] = 320 & 0xFF; // samples per block
    f.WaveFormat()[19] = 320 >> 8;
    return f;
}

// Writes blocks through a writer that lives for the scope, so its sizes are patched.
void WriteBlocks(TStream& stream, const TdeWaveFormat& format, const std::vector<std::vector<std::uint8_t>>& blocks)
{
    // The writer starts its header at the stream's current position.
    TdeRIFFAudioWriter writer(&stream);
    // The format is assigned before the first Write, because the header that carries it only
    // appears once data arrives.
    writer.GetFormat().Assign(format);
    for (const auto& b : blocks)
        writer.Write(b.data(), static_cast<std::int32_t>(b.size()));
}

} // namespace

TEST(WavWriterTest, PcmBlockMakesAFortyFourByteHeader)
{
    TMemoryStream m;
    const std::vector<std::uint8_t> block(5516, 0x5A);
    const auto format = Pcm16Mono22050();
    WriteBlocks(m, format, {block});

    const auto& b = m.Bytes();
    // 12 bytes of RIFF/WAVE, an 8 + 16 byte fmt chunk and an 8-byte data chunk header make 44,
    // plus 5516 data bytes gives 5560.
    ASSERT_EQ(b.size(), 5560u);
    EXPECT_EQ(m.Position(), 5560);
    EXPECT_EQ(TextAt(b, 0), "RIFF");
    // The RIFF size counts everything after its own field: 5560 - 8 = 5552.
    EXPECT_EQ(U32At(b, 4), 5552u);
    EXPECT_EQ(TextAt(b, 8), "WAVE");
    EXPECT_EQ(TextAt(b, 12), "fmt ");
    EXPECT_EQ(U32At(b, 16), 16u);
    EXPECT_EQ(std::memcmp(b.data() + 20, format.WaveFormat(), 16), 0); // no cbSize for PCM
    EXPECT_EQ(TextAt(b, 36), "data");
    EXPECT_EQ(U32At(b, 40), 5516u);
    EXPECT_EQ(std::memcmp(b.data() + 44, block.data(), block.size()), 0);
}

TEST(WavWriterTest, CodecBlocksFollowTheWholeRecordWithoutPadding)
{
    TMemoryStream m;
    std::vector<std::vector<std::uint8_t>> blocks;
    for (int k = 0; k < 3; ++k)
        blocks.emplace_back(65, static_cast<std::uint8_t>(k + 1));
    const auto format = Gsm610Mono22050();
    WriteBlocks(m, format, blocks);

    const auto& b = m.Bytes();
    // With a 20-byte fmt chunk the data starts at 12 + 8 + 20 + 8 = 48, and 48 + 3 * 65 = 243.
    ASSERT_EQ(b.size(), 243u); // odd, and no pad byte
    EXPECT_EQ(U32At(b, 4), 235u);
    EXPECT_EQ(U32At(b, 16), 20u);
    EXPECT_EQ(std::memcmp(b.data() + 20, format.WaveFormat(), 20), 0);
    EXPECT_EQ(TextAt(b, 40), "data");
    EXPECT_EQ(U32At(b, 44), 195u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(b[48 + 65 * k], k + 1) << k;
}

TEST(WavWriterTest, ExtraSizeBeyondTheBufferIsCutTo494)
{
    TMemoryStream m;
    auto format = Gsm610Mono22050();
    format.WaveFormat()[16] = 600 & 0xFF; // as a stored buffer may hold it
    format.WaveFormat()[17] = 600 >> 8;
    WriteBlocks(m, format, {{1, 2, 3}});

    const auto& b = m.Bytes();
    // The stored cbSize of 600 is capped at 494 extra bytes, so the fmt chunk is 18 + 494 = 512
    // bytes.
    EXPECT_EQ(U32At(b, 16), 512u);
    ASSERT_EQ(b.size(), 20u + 512 + 8 + 3);
    EXPECT_EQ(std::memcmp(b.data() + 20, format.WaveFormat(), 512), 0);
    EXPECT_EQ(U32At(b, 4), 20u + 512 + 3);
    EXPECT_EQ(U32At(b, 20 + 512 + 4), 3u);
}

TEST(WavWriterTest, HeaderStartsWhereTheStreamStood)
{
    TMemoryStream m;
    const std::vector<std::uint8_t> prefix(100, 0xEE);
    m.WriteBuffer(prefix.data(), 100);
    WriteBlocks(m, Pcm16Mono22050(), {std::vector<std::uint8_t>(10, 7)});

    const auto& b = m.Bytes();
    ASSERT_EQ(b.size(), 100u + 44 + 10);
    EXPECT_EQ(b[99], 0xEE);
    EXPECT_EQ(TextAt(b, 100), "RIFF");
    // The header starts at 100, so its size field is at 104 and counts from 108: 154 - 108 = 46.
    EXPECT_EQ(U32At(b, 104), 44u + 10 - 8); // counted from 108
    EXPECT_EQ(U32At(b, 140), 10u);
}

TEST(WavWriterTest, WriterWithoutDataWritesNothing)
{
    TempDir dir;
    const auto name = dir.File("empty.wav");
    {
        TFileStream f(name, TFileStream::Mode::Create);
        TdeRIFFAudioWriter writer(&f);
        writer.GetFormat().Assign(Gsm610Mono22050());
        // A zero-length block counts as no data, so no header is written and the file stays empty.
        writer.Write(nullptr, 0); // an empty block is no sound either
        EXPECT_EQ(writer.DataBytesWritten(), 0);
    }
    EXPECT_EQ(ReadWholeFile(name).size(), 0u);
}

TEST(WavWriterTest, StandardToolReadsTheCodecFile)
{
    TempDir dir;
    const auto name = dir.File("gsm.wav");
    {
        TFileStream f(name, TFileStream::Mode::Create);
        WriteBlocks(f, Gsm610Mono22050(), std::vector<std::vector<std::uint8_t>>(8, std::vector<std::uint8_t>(65)));
    }
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=codec_name,sample_rate,channels"), QStringLiteral("-of"),
                                            QStringLiteral("default=noprint_wrappers=1"), QString::fromStdString(name)});
    // This fails when ffprobe does not start or runs past 30 seconds.
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    // gsm_ms is ffprobe's name for GSM 6.10 audio in a WAV file.
    EXPECT_TRUE(out.contains(QStringLiteral("codec_name=gsm_ms"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("sample_rate=22050"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("channels=1"))) << out.toStdString();
}

namespace {

// soxi's count of samples in a file (-1 when it cannot read it).
long long SoxSamples(const std::string& path)
{
    int exitCode = -1;
    const QByteArray out = lumora::test::RunProgram(QStringLiteral("soxi"), {QStringLiteral("-s"), QString::fromStdString(path)},
                                                    30000, &exitCode);
    // A nonzero exit gives -1, which fails every size comparison the callers make.
    return exitCode == 0 ? out.trimmed().toLongLong() : -1;
}

// Takes any number of bytes and keeps only the first 64, where the header lies.
class TDiscardStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        // Only bytes that fall inside the first 64 are kept; later ones are counted through
        // position_ and dropped.
        for (std::int64_t i = 0; i < count && position_ + i < std::int64_t(head.size()); ++i)
            head[std::size_t(position_ + i)] = static_cast<const std::uint8_t*>(buffer)[i];
        position_ += count;
        // size_ follows the furthest byte written, so a seek from the end lands past the discarded
        // bytes.
        size_ = std::max(size_, position_);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        // The header patching seeks back to the RIFF and data size fields, and this arithmetic
        // lets those later writes land in head.
        const std::int64_t base = origin == TSeekOrigin::Beginning ? 0 : origin == TSeekOrigin::Current ? position_ : size_;
        return position_ = base + offset;
    }
    std::vector<std::uint8_t> head = std::vector<std::uint8_t>(64);

private:
    std::int64_t position_ = 0, size_ = 0;
};

} // namespace

// The sizes are current after every block: a recorder killed in the middle of a
// recording leaves a file that strict readers take at its length.
TEST(WavWriterTest, ARecordingKilledMidwayReadsWithItsLength)
{
    TempDir dir;
    const std::string path = dir.File("killed.wav");
    const std::int64_t reported = lumora::test::RunChildUntilKilled(
        [&](int progress) {
            TFileStream file(path, TFileStream::Mode::Create);
            TdeRIFFAudioWriter writer(&file);
            writer.GetFormat().Assign(Pcm16Mono22050());
            // 22050 samples a second / 8 = 2756 samples, and at 2 bytes each that is 5512 bytes.
            const std::vector<std::uint8_t> block(5512, 0x11); // an eighth of a second
            for (;;) {
                writer.Write(block.data(), std::int32_t(block.size()));
                const std::int64_t n = writer.DataBytesWritten();
                // The child reports its running data count after each block; a short write on the
                // progress pipe ends the loop.
                if (write(progress, &n, sizeof n) != sizeof n)
                    return;
            }
        },
        40 * 5512);
    ASSERT_GE(reported, 40 * 5512);

    const auto bytes = ReadWholeFile(path);
    const long long samples = SoxSamples(path);
    // Each 16-bit mono sample takes two bytes, so samples * 2 is in data bytes.
    EXPECT_GE(samples * 2, reported) << "at least what the recorder had written";
    // At most the last block, cut off with the process, lies past the sizes.
    EXPECT_LE(samples * 2, std::int64_t(bytes.size()) - 44);
    EXPECT_GE(samples * 2, std::int64_t(bytes.size()) - 44 - 5512);
}

// Past 2 GiB the sizes go on growing; at the 4 GiB that the format can describe,
// the block that would not fit is refused and the header stays right.
TEST(WavWriterTest, SizesPastTwoGiBAndTheFourGiBLimit)
{
    TDiscardStream stream;
    TdeRIFFAudioWriter writer(&stream);
    writer.GetFormat().Assign(Pcm16Mono22050());
    // Blocks of 16 MiB, small enough for the int32 count that Write takes.
    const std::vector<std::uint8_t> block(16 << 20, 0x22);
    const auto riffSize = [&] { return U32At(stream.head, 4); };
    const auto dataSize = [&] { return U32At(stream.head, 40); };
    // For a 44-byte header the limit is 0xFFFFFFFF - 36 data bytes, the largest count the RIFF
    // size field can still hold.
    while (writer.DataBytesWritten() + std::int64_t(block.size()) <= TdeRIFFAudioWriter::MaxDataBytes(44)) {
        writer.Write(block.data(), std::int32_t(block.size()));
        ASSERT_EQ(dataSize(), std::uint32_t(writer.DataBytesWritten()));
        // The RIFF size is the data plus 36: the 44 header bytes less the 8 in front of that
        // field.
        ASSERT_EQ(riffSize(), std::uint32_t(writer.DataBytesWritten() + 36));
    }
    // Past 2^31 the size fields no longer fit a signed 32-bit value, yet they keep matching.
    EXPECT_GT(writer.DataBytesWritten(), std::int64_t(1) << 31);
    EXPECT_THROW(writer.Write(block.data(), std::int32_t(block.size())), EWavWriteError);
    const std::int64_t room = TdeRIFFAudioWriter::MaxDataBytes(44) - writer.DataBytesWritten();
    // room is smaller than one block here, so the int32 cast keeps the count exact.
    writer.Write(block.data(), std::int32_t(room)); // what still fits goes in
    EXPECT_EQ(riffSize(), 0xFFFFFFFFu);
    EXPECT_EQ(dataSize(), 0xFFFFFFFFu - 36);
    try {
        writer.Write(block.data(), 1);
        ADD_FAILURE() << "a byte past the limit was taken";
    } catch (const EWavWriteError& e) {
        EXPECT_STREQ(e.what(), "unable to write WAV file: it has reached the 4 GB that the format can hold");
    }
    EXPECT_EQ(riffSize(), 0xFFFFFFFFu);
    EXPECT_EQ(writer.DataBytesWritten(), 0xFFFFFFFFll - 36);
}

// A full disk refuses the block with the system's reason; the file holds the
// blocks before it, and says so in its header.
TEST(WavWriterTest, AFullDiskRefusesTheBlockAndTheFileStaysWhole)
{
    // The disk holds only 64 KiB, far less than the 100 blocks (about 551 KB) that the loop would
    // try to write.
    lumora::test::SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Failure();
    const std::string path = disk.File("full.wav");
    std::int64_t written = 0;
    {
        TFileStream file(path, TFileStream::Mode::Create);
        TdeRIFFAudioWriter writer(&file);
        writer.GetFormat().Assign(Pcm16Mono22050());
        const std::vector<std::uint8_t> block(5512, 0x33);
        std::vector<std::string> errors;
        // The loop stops at the first refused block, so errors can hold at most one message.
        for (int i = 0; i < 100 && errors.empty(); ++i) {
            try {
                writer.Write(block.data(), std::int32_t(block.size()));
            } catch (const EWavWriteError& e) {
                errors.push_back(e.what());
            }
        }
        ASSERT_EQ(errors, std::vector<std::string>{"unable to write WAV file: No space left on device"});
        written = writer.DataBytesWritten();
    }
    EXPECT_GT(written, 0);
    // The header the file keeps must agree with the count the writer reported after its last
    // successful block.
    EXPECT_EQ(SoxSamples(path) * 2, written);
}

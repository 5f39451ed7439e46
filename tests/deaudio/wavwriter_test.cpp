#include "common/Streams.h"
#include "deaudio/deAudioStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cstring>
#include <vector>

using namespace lumora;
using lumora::test::ReadWholeFile;
using lumora::test::TempDir;

namespace {

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t o)
{
    return std::uint32_t(b[o]) | (std::uint32_t(b[o + 1]) << 8) | (std::uint32_t(b[o + 2]) << 16)
        | (std::uint32_t(b[o + 3]) << 24);
}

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
    f.WaveFormat()[18] = 320 & 0xFF; // samples per block
    f.WaveFormat()[19] = 320 >> 8;
    return f;
}

// Writes blocks through a writer that lives for the scope, so its sizes are patched.
void WriteBlocks(TStream& stream, const TdeWaveFormat& format, const std::vector<std::vector<std::uint8_t>>& blocks)
{
    TdeRIFFAudioWriter writer(&stream);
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
    ASSERT_EQ(b.size(), 5560u);
    EXPECT_EQ(m.Position(), 5560);
    EXPECT_EQ(TextAt(b, 0), "RIFF");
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
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("codec_name=gsm_ms"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("sample_rate=22050"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("channels=1"))) << out.toStdString();
}

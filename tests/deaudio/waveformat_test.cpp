// The 512-byte wave format: defaults, extra size limit, comparison and streaming.
#include "AudioTestComponents.h"
#include "deaudio/AudioErrors.h"
#include "deaudio/TdeWaveFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Written(const TdeWaveFormat& f)
{
    TMemoryStream s;
    f.WriteData(s);
    return s.Bytes();
}

// A memory stream holding the bytes, positioned at its start.
void ReadFrom(TdeWaveFormat& f, const Bytes& bytes, TMemoryStream& s)
{
    s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    f.ReadData(s);
}

TEST(WaveFormat, DefaultsAreWrittenAsEighteenBytesAndZeros)
{
    const Bytes bytes = Written(TdeWaveFormat());
    ASSERT_EQ(bytes.size(), 512u);
    const Bytes head{0x01, 0x00, 0x02, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x22, 0x56, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00,
        0x00, 0x00};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 18), head);
    EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.end()), Bytes(494, 0));
}

TEST(WaveFormat, ExtraSizeLimit)
{
    TdeWaveFormat f;
    f.SetExtraSize(494);
    EXPECT_EQ(f.ExtraSize(), 494);
    EXPECT_EQ(test::RaisedText<EACMError>([&] { f.SetExtraSize(495); }), "The wave format buffer is too small.");
    EXPECT_EQ(f.ExtraSize(), 494);

    // A stored cbSize of 600 reads back as 494 while the field keeps 600.
    Bytes bytes = Written(TdeWaveFormat());
    bytes[16] = 600 & 0xff;
    bytes[17] = 600 >> 8;
    TMemoryStream s;
    ReadFrom(f, bytes, s);
    EXPECT_EQ(f.ExtraSize(), 494);
    EXPECT_EQ(f.Header().cbSize, 600);
}

TEST(WaveFormat, EqualsAndAssignCoverTheWholeBuffer)
{
    TdeWaveFormat a, b;
    EXPECT_TRUE(a.Equals(b));
    b.WaveFormat()[511] = 1; // behind the format
    EXPECT_FALSE(a.Equals(b));
    a.Assign(b);
    EXPECT_TRUE(a.Equals(b));
    TdeWaveFormat c;
    b.AssignTo(c);
    EXPECT_EQ(c.WaveFormat()[511], 1);
}

TEST(WaveFormat, ReadDataTakesAtMost512Bytes)
{
    // 20 bytes left: only the first 20 change.
    TdeWaveFormat f;
    const Bytes shortData(20, 0x5a);
    TMemoryStream s1;
    ReadFrom(f, shortData, s1);
    const Bytes after = Written(f);
    const Bytes defaults = Written(TdeWaveFormat());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 20), shortData);
    EXPECT_EQ(Bytes(after.begin() + 20, after.end()), Bytes(defaults.begin() + 20, defaults.end()));

    // 600 bytes left: 512 are read and 88 stay.
    Bytes longData(600);
    for (std::size_t i = 0; i < longData.size(); ++i)
        longData[i] = static_cast<std::uint8_t>(i * 7);
    TMemoryStream s2;
    ReadFrom(f, longData, s2);
    EXPECT_EQ(Written(f), Bytes(longData.begin(), longData.begin() + 512));
    EXPECT_EQ(s2.Size() - s2.Position(), 88);
}

} // namespace
} // namespace lumora

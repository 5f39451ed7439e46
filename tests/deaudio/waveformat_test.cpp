// The 512-byte wave format: defaults, extra size limit, comparison and streaming.
#include "deaudio/AudioErrors.h"
#include "deaudio/TdeWaveFormat.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace lumora {
namespace {

QByteArray Written(const TdeWaveFormat& f)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    f.WriteData(b);
    return b.data();
}

TEST(WaveFormat, DefaultsAreWrittenAsEighteenBytesAndZeros)
{
    TdeWaveFormat f;
    const QByteArray bytes = Written(f);
    ASSERT_EQ(bytes.size(), 512);
    EXPECT_EQ(bytes.left(18).toHex(), QByteArray("01000200112b0000225600000200080000 00").replace(" ", ""));
    EXPECT_EQ(bytes.mid(18), QByteArray(494, '\0'));
    EXPECT_EQ(f.FormatTag(), 1);
    EXPECT_EQ(f.AvgBytesPerSec(), 22050u);
}

TEST(WaveFormat, ExtraSizeLimit)
{
    TdeWaveFormat f;
    f.SetExtraSize(494);
    EXPECT_EQ(f.ExtraSize(), 494);
    try {
        f.SetExtraSize(495);
        FAIL();
    } catch (const EACMError& e) {
        EXPECT_STREQ(e.what(), "The wave format buffer is too small.");
    }
    EXPECT_EQ(f.ExtraSize(), 494);

    // A stored cbSize of 600 reads back as 494 while the field keeps 600.
    QByteArray bytes = Written(TdeWaveFormat());
    bytes[16] = char(600 & 0xff);
    bytes[17] = char(600 >> 8);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    f.ReadData(in);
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
    QByteArray shortData(20, char(0x5a));
    QBuffer in(&shortData);
    in.open(QIODevice::ReadOnly);
    f.ReadData(in);
    const QByteArray after = Written(f);
    EXPECT_EQ(after.left(20), shortData);
    EXPECT_EQ(after.mid(20), Written(TdeWaveFormat()).mid(20));

    // 600 bytes left: 512 are read and 88 stay.
    QByteArray longData(600, '\0');
    for (int i = 0; i < longData.size(); ++i)
        longData[i] = char(i * 7);
    QBuffer in2(&longData);
    in2.open(QIODevice::ReadOnly);
    f.ReadData(in2);
    EXPECT_EQ(Written(f), longData.left(512));
    EXPECT_EQ(in2.bytesAvailable(), 88);
}

} // namespace
} // namespace lumora

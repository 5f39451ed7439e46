/*
 * Checks the file and memory streams. A file opened in Create mode starts empty even over old
 * contents, and writing after a seek overwrites bytes in place. A read-only stream gives a short
 * count from Read but raises on ReadBuffer or WriteBuffer when the request cannot be met. Failed
 * creates and opens raise typed errors, the create error naming the file. A memory stream fills
 * with zeros any gap left by writing past its end.
 */
#include "common/Errors.h"
#include "common/Streams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using lumora::TFileStream;
using lumora::TMemoryStream;
using lumora::TSeekOrigin;
using lumora::test::ReadWholeFile;
using lumora::test::TempDir;
using lumora::test::WriteWholeFile;

TEST(StreamsTest, CreatingAFileEmptiesAnExistingOneAndSeeksOverwriteInPlace)
{
    TempDir dir;
    const auto name = dir.File("a.bin");
    WriteWholeFile(name, "old contents that must go");
    {
        TFileStream f(name, TFileStream::Mode::Create);
        EXPECT_EQ(f.Size(), 0);
        EXPECT_EQ(f.Write("abcdef", 6), 6);
        EXPECT_EQ(f.Seek(2, TSeekOrigin::Beginning), 2);
        f.WriteBuffer("XY", 2);
        EXPECT_EQ(f.Position(), 4);
        EXPECT_EQ(f.Seek(0, TSeekOrigin::End), 6);
        EXPECT_EQ(f.Size(), 6);
        EXPECT_EQ(f.Position(), 6);
    }
    // The stream's scope has ended before this read, and "XY" replaced bytes 2 and 3 of "abcdef"
    // without changing the 6-byte length.
    EXPECT_EQ(ReadWholeFile(name), "abXYef");

    TFileStream r(name, TFileStream::Mode::OpenRead);
    char buf[10] = {};
    EXPECT_EQ(r.Read(buf, 10), 6);
    // Read stops short at end of file and returns the count it got, while ReadBuffer raises
    // EReadError when it cannot fill the whole request.
    EXPECT_THROW(r.ReadBuffer(buf, 1), lumora::EReadError);
    EXPECT_THROW(r.WriteBuffer("z", 1), lumora::EWriteError);
}

TEST(StreamsTest, FilesThatCannotBeMadeOrFoundRaiseWithTheirName)
{
    TempDir dir;
    const auto missing = dir.File("no/such/folder/x.wav");
    try {
        TFileStream f(missing, TFileStream::Mode::Create);
        FAIL() << "created " << missing;
    } catch (const lumora::EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + missing + "\"."), std::string::npos) << e.what();
    }
    EXPECT_THROW(TFileStream(dir.File("none"), TFileStream::Mode::OpenRead), lumora::EFOpenError);
}

TEST(StreamsTest, MemoryStreamGrowsOnWriteAndReadsWhatIsLeft)
{
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    EXPECT_EQ(m.Seek(8, TSeekOrigin::Beginning), 8);
    m.WriteBuffer("!", 1);
    ASSERT_EQ(m.Bytes().size(), 9u);
    EXPECT_EQ(m.Bytes()[6], 0);
    EXPECT_EQ(m.Seek(-1, TSeekOrigin::Beginning), -1);
    m.SetPosition(3);
    char buf[16] = {};
    // From position 3 of the 9 bytes, 6 remain: "lo", the three zero bytes of the gap, and "!".
    EXPECT_EQ(m.Read(buf, 16), 6);
    EXPECT_EQ(std::string(buf, 2), "lo");
    EXPECT_EQ(m.Read(buf, 16), 0);
}

/*
 * Tests TIniFile, which reads and writes sections and keys in a settings file, and TIniUpdate,
 * which gathers every write made to one path until Commit and then rewrites the file once. The
 * tests cover how integers, booleans and strings are parsed and cut, where new and replaced keys
 * land in the text, quoting on the way back, and how changes made on disk are seen. They also
 * check that a write reaching the replace step leaves the old file whole, that writes pass through
 * symbolic links, and that files which are not regular or are oversized give defaults and are
 * never rewritten. The tests end with the path helpers.
 */
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumora::TIniFile;
using lumora::test::ReadWholeFile;
using lumora::test::TempDir;
using lumora::test::ShownErrors;
using lumora::test::WriteWholeFile;

TEST(IniFileTest, ReadsIntegersByTheProfileRules)
{
    // The stored text paired with what ReadInteger gives when the default is -99. Decimal takes an
    // optional sign, hex follows 0x or 0X, and outer blanks are ignored. Trailing junk, an empty
    // value, a bare prefix, bad hex and a decimal past the int range give the default, while
    // 0xFFFFFFFF is taken as the 32-bit pattern and reads as -1.
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {
        {"42", 42},        {"-3", -3},      {"0x32", 50},       {"0X1f", 31},  {"  7  ", 7},
        {"abc", -99},      {"12abc", -99},  {"", -99},          {"0x", -99},   {"0xZZ", -99},
        {"99999999999", -99}, {"0xFFFFFFFF", -1}, {"+5", 5},
        {"１２", -99},     {"0x１", -99}, // full-width digits are no digits
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The file is rewritten and a fresh object is built for each case, so no case sees the
        // value of the one before.
        WriteWholeFile(dir.File("a.ini"), std::string("[S]\nK=") + c.stored + "\n");
        EXPECT_EQ(TIniFile(dir.File("a.ini")).ReadInteger("S", "K", -99), c.expected) << c.stored;
    }
}

TEST(IniFileTest, BooleansAreAnyNonZeroIntegerAndWrittenAsOneOrZero)
{
    TempDir dir;
    TIniFile ini(dir.File("b.ini"));
    // Written behind the object's back; the reads that follow still see it.
    WriteWholeFile(ini.FileName(), "[S]\nA=2\nB=0\nC=yes\nD=-1\n");
    EXPECT_TRUE(ini.ReadBool("S", "A", false));
    EXPECT_FALSE(ini.ReadBool("S", "B", true));
    EXPECT_TRUE(ini.ReadBool("S", "C", true));   // not a number: the default
    // A value that is not a number gives whichever default is passed, so it is asked with both.
    EXPECT_FALSE(ini.ReadBool("S", "C", false));
    EXPECT_TRUE(ini.ReadBool("S", "D", false));
    ini.WriteBool("S", "E", true);
    ini.WriteBool("S", "F", false);
    // ReadString shows the raw text, so true and false are stored as 1 and 0.
    EXPECT_EQ(ini.ReadString("S", "E", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "F", ""), "0");
}

TEST(IniFileTest, MissingFileSectionOrKeyGiveDefaults)
{
    TempDir dir;
    TIniFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.ReadInteger("S", "K", 5), 5);
    EXPECT_EQ(missing.ReadString("S", "K", "def"), "def");
    WriteWholeFile(dir.File("c.ini"), "[Other]\nK=1\n[S]\nX=2\n");
    TIniFile ini(dir.File("c.ini"));
    EXPECT_EQ(ini.ReadInteger("Missing", "K", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "K", 8), 8);
    EXPECT_EQ(ini.ReadInteger("s", "x", 0), 2) << "sections and keys ignore case";
}

TEST(IniFileTest, StringsAreCutAt2047CharactersAndKeepUtf8)
{
    TempDir dir;
    TIniFile ini(dir.File("d.ini"));
    const std::string longText(3000, 'x');
    ini.WriteString("S", "Long", longText);
    // A value of 3000 characters comes back as 2047.
    EXPECT_EQ(ini.ReadString("S", "Long", "").size(), 2047u);
    std::string japanese;
    for (int i = 0; i < 2100; ++i)
        japanese += "音";
    ini.WriteString("S", "Jp", japanese);
    const std::string back = ini.ReadString("S", "Jp", "");
    // Each 音 is three bytes in UTF-8, so 2047 characters make 6141 bytes, and a cut by bytes would
    // have split a character.
    EXPECT_EQ(back.size(), 2047u * 3) << "cut by characters, never inside one";
    ini.WriteString("S", "Comment", "カメラ 1");
    EXPECT_EQ(ini.ReadString("S", "Comment", ""), "カメラ 1");
}

TEST(IniFileTest, WritesReplaceKeysInPlaceAndAddNewOnesToTheirSection)
{
    TempDir dir;
    TIniFile ini(dir.File("e.ini"));
    ini.WriteInteger("A", "One", 1);
    ini.WriteInteger("B", "Two", 2);
    ini.WriteInteger("A", "Three", 3);
    ini.WriteInteger("A", "One", 11);
    // One is replaced where it stands, Three is added after the last key of [A] before the blank
    // line, and sections are separated by one blank line.
    EXPECT_EQ(ReadWholeFile(ini.FileName()), "[A]\nOne=11\nThree=3\n\n[B]\nTwo=2\n");
    EXPECT_EQ(ini.ReadSectionKeys("A"), (std::vector<std::string>{"One", "Three"}));
}

TEST(IniFileTest, SectionsAreErasedAndWrittenWhole)
{
    TempDir dir;
    TIniFile ini(dir.File("s.ini"));
    WriteWholeFile(ini.FileName(), "[A]\nX=1\n\n[H]\nItem1=a\nItem11=stray\n\n[B]\nY=2\n");
    // The name matches [H] without regard to case. The whole old section goes, Item11 included,
    // and the new one is appended at the end under the name as given, with the empty value kept as
    // Item2=.
    ini.WriteSection("h", {{"Item1", "new"}, {"Item2", ""}});
    EXPECT_EQ(ReadWholeFile(ini.FileName()), "[A]\nX=1\n\n[B]\nY=2\n\n[h]\nItem1=new\nItem2=\n");
    ini.EraseSection("A");
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_EQ(ini.ReadInteger("B", "Y", 0), 2);
}

TEST(IniFileTest, ValuesWithOuterBlanksOrQuotesReadBackAsWritten)
{
    TempDir dir;
    TIniFile ini(dir.File("q.ini"));
    // Values that an ordinary read would trim or unquote; each must come back byte for byte
    // through both WriteString and WriteSection.
    const std::vector<std::string> values{" lead", "trail\t", "'single'", "\"double\"", "\"", "' x '", "plain"};
    const auto key = [](std::size_t i) {
        std::string k = "K";
        return k += std::to_string(i);
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < values.size(); ++i) {
        ini.WriteString("W", key(i), values[i]);
        entries.emplace_back(key(i), values[i]);
    }
    ini.WriteSection("S", entries);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(ini.ReadString("W", key(i), "-"), values[i]);
        EXPECT_EQ(ini.ReadString("S", key(i), "-"), values[i]);
    }
    // What needs no quotes is written as it is.
    EXPECT_NE(ReadWholeFile(ini.FileName()).find("\nK6=plain\n"), std::string::npos);
    // An entry whose line would look like a section header.
    ini.WriteString("W", "[K", "v]");
    // Key and value are bracketed so that the plain line would look like a header; the entry must
    // read back, and K6 after it must stay in its section.
    EXPECT_EQ(ini.ReadString("W", "[K", "-"), "v]");
    EXPECT_EQ(ini.ReadString("W", "K6", "-"), "plain");
}

TEST(IniFileTest, AnUnwritableFileRaisesTheJapaneseMessage)
{
    TempDir dir;
    const std::string path = dir.File("ro.ini");
    WriteWholeFile(path, "[S]\nK=1\n");
    ::chmod(path.c_str(), 0444);
    TIniFile ini(path);
    try {
        // The file was made read-only, so this write has to throw, with the path in the message.
        ini.WriteInteger("S", "K", 2);
        FAIL() << "no error raised";
    } catch (const lumora::EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), path + " に書き込めません");
    }
    // The failed write leaves the stored value as it was.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);

    TIniFile nowhere(dir.File("missing/folder/x.ini"));
    // A file in folders that do not exist cannot be created, so this write throws as well.
    EXPECT_THROW(nowhere.WriteInteger("S", "K", 1), lumora::EIniFileException);
}

TEST(IniFileTest, AWriteInterruptedBeforeTheReplaceLeavesTheOldFileWhole)
{
    TempDir dir;
    const std::string path = dir.File("crash.ini");
    TIniFile ini(path);
    ini.WriteInteger("S", "K", 1);
    const std::string before = ReadWholeFile(path);

    // The hook ends the process, so the write runs in a child and the parent inspects the file
    // afterwards.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process dies with the new text written beside the old file.
        TIniFile::SetBeforeReplaceHookForTesting([] { ::_exit(3); });
        // The hook fires once the new text is written beside the old file and before it takes the
        // old file's place.
        TIniFile(path).WriteString("S", "K", std::string(100000, 'n'));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 3 proves that the hook ran, so the write really got as far as the replace.
    ASSERT_EQ(WEXITSTATUS(status), 3);
    // The old file is unchanged byte for byte.
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
}

TEST(IniFileTest, AFileChangedOnDiskIsReadAgain)
{
    TempDir dir;
    TIniFile ini(dir.File("r.ini"));
    WriteWholeFile(ini.FileName(), "[S]\nK=1\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    WriteWholeFile(ini.FileName(), "[S]\nK=22\nL=3\n");
    // The new contents are seen by the same object without building a new one.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 22);
    ::unlink(ini.FileName().c_str());
    // Once the file is removed, each key gives its default.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 0);
}

TEST(IniFileTest, AByteOrderMarkStaysAcrossARewrite)
{
    TempDir dir;
    TIniFile ini(dir.File("bom.ini"));
    const std::string bom = "\xEF\xBB\xBF";
    WriteWholeFile(ini.FileName(), bom + "[S]\nK=1\n");
    ini.WriteInteger("S", "K", 2);
    // The mark stays at the front of the rewritten file.
    EXPECT_EQ(ReadWholeFile(ini.FileName()), bom + "[S]\nK=2\n");
    // A second mark is part of the first line, which is therefore no section:
    // the rewrite must not turn it into one.
    WriteWholeFile(ini.FileName(), bom + bom + "[S]\nK=1\n[S]\nK=3\n");
    // The doubled mark makes the first line no header, so only the second [S] counts and K reads
    // 3.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 3);
    ini.WriteInteger("S", "K", 4);
    // Only the second K changes; the first line and its K=1 are left as they were.
    EXPECT_EQ(ReadWholeFile(ini.FileName()), bom + bom + "[S]\nK=1\n[S]\nK=4\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 4);
}

TEST(IniFileTest, OnlyTheFirstSectionOfANameAndTheFirstKeyAreRead)
{
    TempDir dir;
    TIniFile ini(dir.File("dup.ini"));
    WriteWholeFile(ini.FileName(), "[S]\nK=1\nk=2\nnoequals\n[Other]\nX=0\n[s]\nK=3\nL=4\n");
    // The later k=2 in the same section and the K=3 under the later [s] are both ignored.
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    // L exists only under the second [s], which is never read.
    EXPECT_FALSE(ini.ValueExists("S", "L"));
    // Both spellings of the key are listed, and the line without an equals sign is skipped.
    EXPECT_EQ(ini.ReadSectionKeys("S"), (std::vector<std::string>{"K", "k"}));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
}

TEST(IniFileTest, AnUpdateGathersEveryWriteIntoOneRewrite)
{
    TempDir dir;
    const std::string path = dir.File("batch.ini");
    WriteWholeFile(path, "[Keep]\nA=1\n");

    // The same writes one by one, for the text they must give.
    const std::string single = dir.File("single.ini");
    WriteWholeFile(single, "[Keep]\nA=1\n");
    const auto writeAll = [](TIniFile& ini) {
        ini.WriteInteger("Win", "Left", 10);
        ini.WriteInteger("Win", "Top", 20);
        ini.WriteString("Text", "Comment", "カメラ 1");
        ini.WriteSection("Hist", {{"Item1", "a"}, {"Item2", "b"}});
        ini.WriteInteger("Win", "Left", 11);
    };
    TIniFile one(single);
    // The same writes made one at a time give the text the gathered update must match.
    writeAll(one);

    // Rewrites are counted from here on, to show that the whole update costs exactly one.
    const std::uint64_t before = TIniFile::RewriteCountForTesting();
    {
        lumora::TIniUpdate update(path);
        TIniFile a(path);
        writeAll(a);
        {
            lumora::TIniUpdate inner(path); // joins the outer update
            TIniFile(path).WriteBool("Win", "Maximized", true);
            // Committing the inner update writes nothing, because its writes belong to the outer
            // one.
            inner.Commit();
        }
        EXPECT_EQ(ReadWholeFile(path), "[Keep]\nA=1\n") << "nothing written before the commit";
        EXPECT_EQ(TIniFile(path).ReadInteger("Win", "Left", 0), 11) << "reads see the gathered writes";
        update.Commit();
        update.Commit(); // nothing new: no second rewrite
    }
    EXPECT_EQ(TIniFile::RewriteCountForTesting() - before, 1u);
    TIniFile(single).WriteBool("Win", "Maximized", true);
    // The gathered rewrite gives exactly the text of the single writes, Maximized included.
    EXPECT_EQ(ReadWholeFile(path), ReadWholeFile(single));

    {
        lumora::TIniUpdate dropped(path);
        // Gathered and then dropped at the end of the scope without a commit.
        TIniFile(path).WriteInteger("Win", "Left", 99);
    }
    EXPECT_EQ(TIniFile(path).ReadInteger("Win", "Left", 0), 11) << "an update closed without a commit writes nothing";

    const std::uint64_t settled = TIniFile::RewriteCountForTesting();
    // Left already holds 11, and Top already holds 20, so neither this write nor the gathered one
    // changes the text, and no rewrite happens.
    TIniFile(path).WriteInteger("Win", "Left", 11);
    lumora::TIniUpdate same(path);
    TIniFile(path).WriteInteger("Win", "Top", 20);
    same.Commit();
    EXPECT_EQ(TIniFile::RewriteCountForTesting(), settled) << "writes that change nothing leave the file alone";
}

TEST(IniFileTest, AnUpdateOfAnUnwritableFileRaisesAtTheCommitAndLeavesTheFile)
{
    TempDir dir;
    const std::string path = dir.File("ro.ini");
    WriteWholeFile(path, "[S]\nK=1\n");
    ::chmod(path.c_str(), 0444);
    lumora::TIniUpdate update(path);
    // Inside an update the write is only gathered, so it cannot fail yet.
    EXPECT_NO_THROW(TIniFile(path).WriteInteger("S", "K", 2));
    try {
        update.Commit();
        FAIL() << "no error raised";
    } catch (const lumora::EIniFileException& e) {
        EXPECT_EQ(std::string(e.what()), path + " に書き込めません");
    }
    // The failed commit leaves the file as it was.
    EXPECT_EQ(ReadWholeFile(path), "[S]\nK=1\n");
}

TEST(IniFileTest, AFileThatIsALinkIsWrittenThroughTheLink)
{
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string target = dir.File("real/settings.ini");
    WriteWholeFile(target, "[S]\nK=1\n");
    ::chmod(target.c_str(), 0600);
    const std::string link = dir.File("link.ini");
    const std::string chain = dir.File("chain.ini");
    ASSERT_EQ(::symlink("real/settings.ini", link.c_str()), 0); // relative to the link's folder
    // chain points to link, which points to the real file through a path relative to its own
    // folder.
    ASSERT_EQ(::symlink(link.c_str(), chain.c_str()), 0);

    // A write through two levels of links.
    TIniFile(chain).WriteInteger("S", "K", 2);
    {
        lumora::TIniUpdate update(link);
        TIniFile(link).WriteInteger("S", "L", 3);
        update.Commit();
    }
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    // Both links are still links, so the rewrite replaced the target and not the link.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(chain.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadWholeFile(target), "[S]\nK=2\nL=3\n");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The target keeps its 0600 mode across the rewrite.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link to a file not yet there creates it; a loop of links is an error.
    const std::string dangling = dir.File("new.ini");
    ASSERT_EQ(::symlink("real/created.ini", dangling.c_str()), 0);
    TIniFile(dangling).WriteInteger("S", "K", 5);
    EXPECT_EQ(ReadWholeFile(dir.File("real/created.ini")), "[S]\nK=5\n");
    ASSERT_EQ(::symlink("loop.ini", dir.File("loop.ini").c_str()), 0);
    // A link that points to itself cannot be resolved, so the write throws.
    EXPECT_THROW(TIniFile(dir.File("loop.ini")).WriteInteger("S", "K", 1), lumora::EIniFileException);
}

TEST(PathsTest, IniAndLogNamesFollowTheProgramPath)
{
    using lumora::ChangeFileExt;
    EXPECT_EQ(ChangeFileExt("/opt/bin/LumoraServer", ".ini"), "/opt/bin/LumoraServer.ini");
    // The dot in a.b lies in a folder name, so the last component has no extension and .ini is
    // appended.
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".ini"), "/a.b/c.ini");
    EXPECT_EQ(ChangeFileExt("/x/conf.ini", ".log"), "/x/conf.log");
    EXPECT_EQ(lumora::ExtractFileName("/x/y/z.ini"), "z.ini");
    char prog[] = "prog";
    char arg[] = "rel/other.ini";
    char* argv[] = {prog, arg};
    // A second argument names the settings file as given; without one, .ini is added to the
    // program path.
    EXPECT_EQ(lumora::ProgramIniFileName(2, argv, "/p/LumoraClient"), "rel/other.ini");
    EXPECT_EQ(lumora::ProgramIniFileName(1, argv, "/p/LumoraClient"), "/p/LumoraClient.ini");
}

// A settings file that is a FIFO, a device that never ends, a directory or a
// file far larger than any settings file is not read: every key gives its
// default at once, the program is told once (also that the file is not written),
// and the file is never rewritten; the writes that follow say nothing more.
TEST(IniFileTest, AFileThatIsNoRegularFileOrTooLargeGivesTheDefaultsAndIsToldOnce)
{
    TempDir dir;
    const std::string fifo = dir.File("fifo.ini"), zero = dir.File("zero.ini"), random = dir.File("random.ini"),
                      folder = dir.File("folder.ini"), huge = dir.File("huge.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Links to devices that never run out of data, which a plain read would never finish.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/urandom", random.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A regular file one byte past the limit (sparse: nothing is written), whose
    // first line would otherwise be read.
    WriteWholeFile(huge, "[S]\nK=1\n");
    // The file is extended to one byte past MaxFileSize without writing any data.
    ASSERT_EQ(::truncate(huge.c_str(), off_t(TIniFile::MaxFileSize) + 1), 0);

    for (const std::string& path : {fifo, zero, random, folder, huge}) {
        ShownErrors().clear();
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7) << path;
        EXPECT_FALSE(ini.SectionExists("S")) << path;
        EXPECT_EQ(TIniFile(path).ReadString("S", "K", "d"), "d") << path;
        // Writes to such a file neither throw nor touch it.
        EXPECT_NO_THROW(ini.WriteInteger("S", "K", 2)) << path;
        {
            lumora::TIniUpdate update(path);
            TIniFile(path).WriteInteger("S", "K", 3);
            EXPECT_NO_THROW(update.Commit()) << path;
        }
        // Events are processed first, so that a message delivered through the event loop has
        // arrived before it is counted.
        QCoreApplication::processEvents();
        // One message per file, even after two reads and two writes.
        ASSERT_EQ(ShownErrors().size(), 1) << path;
        EXPECT_TRUE(ShownErrors()[0].startsWith(QString::fromStdString(path) + " を読み込めません")) << path;
        EXPECT_TRUE(ShownErrors()[0].endsWith(QStringLiteral("このファイルには書き込みません。"))) << path;
    }
    struct stat folderStat {};
    ASSERT_EQ(::lstat(folder.c_str(), &folderStat), 0);
    // The directory is still a directory; nothing was written in its place.
    EXPECT_TRUE(S_ISDIR(folderStat.st_mode));

    // A file first met by a write (it became a FIFO after it was read, say) was
    // never told about: the write fails as for a file that cannot be written.
    const std::string late = dir.File("late.ini");
    ASSERT_EQ(::mkfifo(late.c_str(), 0644), 0);
    ShownErrors().clear();
    // A path that was not read first is not silenced; the write throws as it would for any file
    // that cannot be written.
    EXPECT_THROW(TIniFile(late).WriteInteger("S", "K", 1), lumora::EIniFileException);
    {
        lumora::TIniUpdate update(late);
        TIniFile(late).WriteInteger("S", "K", 3);
        try {
            update.Commit();
            ADD_FAILURE() << "written";
        } catch (const lumora::EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), late + " に書き込めません");
        }
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShownErrors().isEmpty()) << "the write's error is the one message";
    struct stat st {};
    ASSERT_EQ(::lstat(huge.c_str(), &st), 0);
    // The oversized file keeps its size, so it was never rewritten.
    EXPECT_EQ(st.st_size, off_t(TIniFile::MaxFileSize) + 1);
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A file just within the limit is read.
    const std::string big = dir.File("big.ini");
    WriteWholeFile(big, "[S]\nK=5\n");
    // Exactly MaxFileSize bytes is within the limit, so the first lines are parsed and K reads 5.
    ASSERT_EQ(::truncate(big.c_str(), off_t(TIniFile::MaxFileSize)), 0);
    EXPECT_EQ(TIniFile(big).ReadInteger("S", "K", 7), 5);
}

#include "platform/shell/SoundSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <sys/stat.h>

using lumora::test::ReadWholeFile;
using lumora::test::TempDir;
using lumora::test::WriteWholeFile;

namespace {
// Puts PATH back when the test ends.
class PathOverride {
public:
    explicit PathOverride(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};
} // namespace

TEST(SoundSettingsTest, StartsTheVolumeControlOnItsInputTabWithoutWaiting)
{
    TempDir dir;
    // The stand-in records its arguments, then holds on until the test lets it go:
    // a caller that waited for it would not return.
    const auto script = dir.File("pavucontrol");
    WriteWholeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + dir.File("args") + "'\n"
                           "i=0; while [ ! -f '" + dir.File("go") + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n");
    ::chmod(script.c_str(), 0755);
    PathOverride path(dir.Path() + ":/bin:/usr/bin");

    EXPECT_EQ(lumora::shell::OpenSoundInputSettings(), QStringLiteral("pavucontrol"));
    WriteWholeFile(dir.File("go"), "");
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return QFile::exists(QString::fromStdString(dir.File("args"))); }));
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return !ReadWholeFile(dir.File("args")).empty(); }));
    EXPECT_EQ(ReadWholeFile(dir.File("args")), "--tab=4|");
}

TEST(SoundSettingsTest, NothingInstalledStartsNothing)
{
    TempDir dir;
    PathOverride path(dir.Path());
    EXPECT_TRUE(lumora::shell::OpenSoundInputSettings().isEmpty());
}

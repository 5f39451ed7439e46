#include "platform/shell/SoundSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

using lumora::test::EnvOverride;
using lumora::test::ReadWholeFile;
using lumora::test::TempDir;
using lumora::test::WriteWholeFile;

TEST(SoundSettingsTest, StartsTheVolumeControlOnItsInputTabWithoutWaiting)
{
    TempDir dir;
    // The stand-in holds on until the test lets it go (a caller that waited for it
    // would not return), then records its arguments as its last act: once they are
    // there it has ended, and no stand-in outlives the test's folder.
    const auto script = dir.File("pavucontrol");
    WriteWholeFile(script, "#!/bin/sh\ni=0; while [ ! -f '" + dir.File("go") + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                           "printf '%s|' \"$@\" > '" + dir.File("args") + "'\n");
    ::chmod(script.c_str(), 0755);
    const EnvOverride path("PATH", dir.Path() + ":/bin:/usr/bin");

    EXPECT_EQ(lumora::shell::OpenSoundInputSettings(), QStringLiteral("pavucontrol"));
    WriteWholeFile(dir.File("go"), "");
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return QFile::exists(QString::fromStdString(dir.File("args"))); }));
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return !ReadWholeFile(dir.File("args")).empty(); }));
    EXPECT_EQ(ReadWholeFile(dir.File("args")), "--tab=4|");
}

TEST(SoundSettingsTest, NothingInstalledStartsNothing)
{
    TempDir dir;
    const EnvOverride path("PATH", dir.Path());
    EXPECT_TRUE(lumora::shell::OpenSoundInputSettings().isEmpty());
}

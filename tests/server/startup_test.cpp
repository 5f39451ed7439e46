#include "common/IniFile.h"
#include "server/LumoServerMainUnit.h"
#include "support/TestSupport.h"

#include <QCloseEvent>

#include <gtest/gtest.h>

using lumora::TIniFile;
using lumora::test::TempDir;

TEST(ServerStartupTest, CaptionShowsTheIniFileAndGeometryIsWrittenAtExit)
{
    TempDir dir;
    std::string ini = dir.File("site-a.ini");
    char prog[] = "LumoraServer";
    char* argv[] = {prog, ini.data()};
    {
        TLumoMainForm form(2, argv);
        EXPECT_EQ(form.IniFileName, ini);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Kiri's Lumora Server 1.07 - [site-a.ini]"));
        form.show();
        const std::uint64_t rewrites = TIniFile::RewriteCountForTesting();
        form.close();
        EXPECT_EQ(TIniFile::RewriteCountForTesting() - rewrites, 1u) << "the window's settings and geometry in one rewrite";
    }
    TIniFile back(ini);
    EXPECT_TRUE(back.ValueExists("LumoMainForm", "Left"));
    EXPECT_EQ(back.ReadInteger("LumoMainForm", "Right", 0) - back.ReadInteger("LumoMainForm", "Left", 0), 800);
}

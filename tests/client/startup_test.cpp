/*
 * Starts the main window with a settings file named as the second command-line argument, then
 * checks that its caption shows that file's name, that its geometry comes from the stored edges,
 * and that closing it writes the new geometry back in a single rewrite.
 */
#include "client/LumoClientMainUnit.h"
#include "common/IniFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using lumora::TIniFile;
using lumora::test::TempDir;

TEST(ClientStartupTest, CaptionShowsTheIniFileAndGeometryIsWrittenAtExit)
{
    TempDir dir;
    std::string ini = dir.File("viewer.ini");
    TIniFile(ini).WriteInteger("LumoMainForm", "Left", 200);
    TIniFile(ini).WriteInteger("LumoMainForm", "Top", 150);
    TIniFile(ini).WriteInteger("LumoMainForm", "Right", 700);
    TIniFile(ini).WriteInteger("LumoMainForm", "Bottom", 550);
    char prog[] = "LumoraClient";
    char* argv[] = {prog, ini.data()};
    const std::uint64_t rewrites = TIniFile::RewriteCountForTesting();
    {
        TForm1 form(2, argv);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Kiri's Lumora Client 1.07 - [viewer.ini]"));
        // Width and height come from the stored edges: 700 - 200 = 500 and 550 - 150 = 400.
        EXPECT_EQ(form.geometry(), QRect(200, 150, 500, 400));
        form.setGeometry(210, 160, 500, 400);
    }
    EXPECT_EQ(TIniFile::RewriteCountForTesting() - rewrites, 1u) << "geometry, history and settings in one rewrite";
    TIniFile back(ini);
    EXPECT_EQ(back.ReadInteger("LumoMainForm", "Left", 0), 210);
    // Bottom is stored as top plus height: 160 + 400 = 560.
    EXPECT_EQ(back.ReadInteger("LumoMainForm", "Bottom", 0), 560);
}

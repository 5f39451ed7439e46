#include "common/IniFile.h"
#include "server/LumoServerMainUnit.h"
#include "server/SoundInUnit.h"
#include "support/TestSupport.h"
#include "widgets/HandlerGuard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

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

// A settings file refused at start (a FIFO: it is not read) is told once, when
// the windows come up; closing the program writes nothing to it and says
// nothing more, as the viewer does.
TEST(ServerStartupTest, ASettingsFileRefusedAtStartIsToldOnceAndNotAgainAtClose)
{
    TempDir dir;
    std::string ini = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
    lumora::test::ShownErrors().clear();
    char prog[] = "LumoraServer";
    char* argv[] = {prog, ini.data()};
    {
        // The program's own order: main window, then the sound window; both save at close.
        lumora::TProgramClose closing;
        auto mainForm = std::make_unique<TLumoMainForm>(2, argv);
        auto soundForm = std::make_unique<TSoundInForm>(mainForm->IniFileName);
        ASSERT_TRUE(QTest::qWaitFor([] { return !lumora::test::ShownErrors().isEmpty(); }, 10000));
        QCoreApplication::processEvents();
        mainForm->close();
        soundForm.reset();
        mainForm.reset();
        closing.Finish();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(lumora::test::ShownErrors().size(), 1) << lumora::test::ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(lumora::test::ShownErrors()[0].startsWith(QString::fromStdString(ini) + " を読み込めません"));
    struct stat st {};
    ASSERT_EQ(::lstat(ini.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

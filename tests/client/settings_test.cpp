#include "client/ViewerFixture.h"
#include "common/IniFile.h"
#include "support/StatusPanelCheck.h"
#include "widgets/HandlerGuard.h"
#include "widgets/TImageEnView.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputDialog>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <sys/stat.h>
#include <unistd.h>

using namespace lumora;
using namespace lumora::test;

namespace {

// Answers the next modal input dialog with text (accepted) or cancels it.
void AnswerNextDialog(const QString& text, bool accept)
{
    QTimer::singleShot(0, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QInputDialog*>(w); dialog && dialog->isVisible()) {
                dialog->setTextValue(text);
                accept ? dialog->accept() : dialog->reject();
                return;
            }
        }
        AnswerNextDialog(text, accept); // not shown yet
    });
}

} // namespace

TEST_F(ViewerTest, FirstStartWithoutAnIniFileGivesTheDefaults)
{
    Open(0, "fresh.ini");
    EXPECT_EQ(form->windowTitle(), "Kiri's Lumora Client 1.07 - [fresh.ini]");
    EXPECT_EQ(form->edtHost->currentText(), "127.0.0.1:33000");
    EXPECT_EQ(form->edtHost->count(), 0);
    EXPECT_EQ(form->ImageEnView1->ZoomFilter(), TResampleFilter::rfNone);
    EXPECT_TRUE(form->PopupMenuFilter1->isChecked());
    EXPECT_FALSE(form->PopupMenuFilter2->isChecked());
    EXPECT_EQ(form->TCPClient.ReadTimeout, 0);
    EXPECT_EQ(form->size(), QSize(391, 257));
    EXPECT_FALSE(form->ConnectItem->isChecked());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->ConnectItemImage(), 2);
    EXPECT_EQ(form->Session->RoundTrip(), 20);
    EXPECT_EQ(form->ConnectItem->shortcut(), QKeySequence("Ctrl+C"));
    form.reset();
    TIniFile back(ini);
    EXPECT_EQ(back.ReadInteger("View", "ZoomFilter", -1), 0);
    EXPECT_EQ(back.ReadInteger("TCPClient", "Readtimeout", -1), 0);
    EXPECT_EQ(back.ReadString("HostAddress", "Item1", "x"), "");
    EXPECT_TRUE(back.ValueExists("HostAddress", "Item10"));
}

// A settings file that is a FIFO, a device, a directory or far too large is not
// read: the window opens at once with the defaults and says so once, and
// closing the program, which writes nothing to it, says nothing more.
TEST_F(ViewerTest, ASettingsFileRefusedAtStartGivesTheDefaultsAndOneMessage)
{
    ASSERT_EQ(::mkfifo(dir.File("fifo.ini").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.File("zero.ini").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("folder.ini").c_str(), 0755), 0);
    WriteWholeFile(dir.File("huge.ini"), "[View]\nZoomFilter=2\n");
    ASSERT_EQ(::truncate(dir.File("huge.ini").c_str(), off_t(TIniFile::MaxFileSize) + 1), 0);
    for (const char* name : {"fifo.ini", "zero.ini", "folder.ini", "huge.ini"}) {
        SCOPED_TRACE(name);
        ShownErrors().clear();
        {
            // As the program closes: its settings gather into one rewrite.
            TProgramClose closing;
            Open(0, name);
            EXPECT_EQ(form->edtHost->currentText(), "127.0.0.1:33000");
            EXPECT_EQ(form->size(), QSize(391, 257));
            EXPECT_EQ(form->ImageEnView1->ZoomFilter(), TResampleFilter::rfNone);
            ASSERT_TRUE(QTest::qWaitFor([] { return !ShownErrors().isEmpty(); }, 10000));
            QCoreApplication::processEvents(); // anything else said at the start is queued by now
            form->close();
            form.reset();
            closing.Finish();
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(ShownErrors().size(), 1) << ShownErrors().join("\n").toStdString();
        EXPECT_TRUE(ShownErrors()[0].contains(QString::fromLatin1(name) + QStringLiteral(" を読み込めません")))
            << ShownErrors()[0].toStdString();
    }
    struct stat st {};
    ASSERT_EQ(::lstat(dir.File("fifo.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "never replaced";
}

TEST_F(ViewerTest, ZoomFilterIsClampedAndTheChoiceIsWrittenAtExit)
{
    struct Case {
        const char* stored;
        TResampleFilter filter;
        int checked;
    };
    const Case cases[] = {{"7", TResampleFilter::rfBicubic, 3}, {"-3", TResampleFilter::rfNone, 1},
                          {"1", TResampleFilter::rfFastLinear, 2}, {"abc", TResampleFilter::rfNone, 1},
                          {"0x2", TResampleFilter::rfBicubic, 3}};
    for (const Case& c : cases) {
        TIniFile(dir.File("filter.ini")).WriteString("View", "ZoomFilter", c.stored);
        Open(0, "filter.ini");
        EXPECT_EQ(form->ImageEnView1->ZoomFilter(), c.filter) << c.stored;
        QAction* items[3] = {form->PopupMenuFilter1, form->PopupMenuFilter2, form->PopupMenuFilter3};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(items[i]->isChecked(), i + 1 == c.checked) << c.stored << " item " << i + 1;
        form.reset();
    }
    Open(0, "filter.ini");
    form->PopupMenuFilter2->trigger();
    EXPECT_EQ(form->ImageEnView1->ZoomFilter(), TResampleFilter::rfFastLinear);
    EXPECT_FALSE(form->PopupMenuFilter3->isChecked());
    form.reset();
    EXPECT_EQ(TIniFile(ini).ReadInteger("View", "ZoomFilter", -1), 1);
}

TEST_F(ViewerTest, TimeOutDialogTakesAnIntegerAndKeepsTheOldValueOtherwise)
{
    TIniFile(dir.File("t.ini")).WriteInteger("TCPClient", "Readtimeout", 750);
    Open(0, "t.ini");
    EXPECT_EQ(form->TCPClient.ReadTimeout, 750);
    AnswerNextDialog("5000", true);
    form->PopupTimeoutItem->trigger();
    EXPECT_EQ(form->TCPClient.ReadTimeout, 5000);
    AnswerNextDialog("soon", true);
    form->PopupTimeoutItem->trigger();
    EXPECT_EQ(form->TCPClient.ReadTimeout, 5000);
    AnswerNextDialog("1", false);
    form->PopupTimeoutItem->trigger();
    EXPECT_EQ(form->TCPClient.ReadTimeout, 5000);
    form.reset();
    EXPECT_EQ(TIniFile(ini).ReadInteger("TCPClient", "Readtimeout", -1), 5000);
}

TEST_F(ViewerTest, HistoryKeepsTheLastTenOfConnectionsAndFocusInsertions)
{
    FakeServer server(FakeServer::Default);
    Open(server.Port());
    // Leaving the box with a new text puts it at the top; a known one (any case) does not.
    form->edtHost->setEditText("Camera-A:1");
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form->edtHost, &out);
    form->edtHost->setEditText("camera-a:1");
    QApplication::sendEvent(form->edtHost, &out);
    EXPECT_EQ(form->edtHost->Items(), QStringList{"Camera-A:1"});

    // Twelve connections, each with its own spelling of the same port.
    QStringList texts;
    for (int i = 0; i < 12; ++i) {
        const QString text = QStringLiteral("127.0.0.1:%1%2").arg(QString(i, '0')).arg(server.Port());
        texts << text;
        form->edtHost->setEditText(text);
        Click();
        ASSERT_TRUE(form->TCPClient.Connected()) << ShownErrors().join("\n").toStdString();
        Click();
    }
    form->edtHost->setEditText(texts[0]);
    Click(); // the same text again is appended again
    Click();
    EXPECT_EQ(form->edtHost->count(), 14);
    TIniFile(ini).WriteString("HostAddress", "Item11", "left by hand");
    form.reset();
    TIniFile back(ini);
    EXPECT_FALSE(back.ValueExists("HostAddress", "Item11")) << "the section is written anew";
    for (int i = 1; i <= 10; ++i) {
        const QString expected = i < 10 ? texts[i + 2] : texts[0];
        EXPECT_EQ(QString::fromStdString(back.ReadString("HostAddress", "Item" + std::to_string(i), "")), expected) << i;
    }
    // The next start shows the list in that order.
    Open(server.Port());
    EXPECT_EQ(form->edtHost->count(), 10);
    EXPECT_EQ(form->edtHost->itemText(9), texts[0]);
}

// The text goes into the history when the user moves on to another control of
// the window (Tab, a click, a mnemonic) or presses Enter; not when another
// window or a popup takes the keyboard, nor when the window closes.
TEST_F(ViewerTest, TheHistoryTakesTheTextOnlyWhenTheUserMovesOnInTheWindowOrPressesEnter)
{
    Open(0);
    const struct Case {
        Qt::FocusReason reason;
        bool added;
    } cases[] = {{Qt::TabFocusReason, true},           {Qt::BacktabFocusReason, true}, {Qt::MouseFocusReason, true},
                 {Qt::ShortcutFocusReason, true},      {Qt::ActiveWindowFocusReason, false},
                 {Qt::PopupFocusReason, false},        {Qt::OtherFocusReason, false}};
    for (const Case& c : cases) {
        const QString text = QStringLiteral("host-%1:1").arg(int(c.reason));
        form->edtHost->setEditText(text);
        QFocusEvent out(QEvent::FocusOut, c.reason);
        QApplication::sendEvent(form->edtHost, &out);
        EXPECT_EQ(form->edtHost->findText(text) >= 0, c.added) << "focus reason " << int(c.reason);
        EXPECT_EQ(form->edtHost->currentText(), text);
    }
    form->edtHost->setEditText(QStringLiteral("typed:2"));
    QTest::keyClick(form->edtHost, Qt::Key_Return);
    EXPECT_EQ(form->edtHost->itemText(0), QStringLiteral("typed:2"));
    EXPECT_EQ(form->edtHost->currentText(), QStringLiteral("typed:2"));
    const int count = form->edtHost->count();
    form.reset();
    EXPECT_EQ(TIniFile(ini).ReadString("HostAddress", "Item" + std::to_string(count + 1), "?"), "")
        << "closing added nothing";
}

// Full screen is a state of the same window (the window manager's frame goes and
// comes back with it, see the desktop tests); leaving it gives a normal window
// at the normal rectangle, also from a maximized one. Closed in full screen,
// the window is kept as maximized at that rectangle.
TEST_F(ViewerTest, DoubleClickTogglesFullScreenAndLeavesToANormalWindow)
{
    for (const bool closeInFullScreen : {false, true}) {
        SCOPED_TRACE(closeInFullScreen ? "closed in full screen" : "closed normal");
        Open(0, closeInFullScreen ? "full.ini" : "normal.ini");
        const QRect normal = form->geometry();
        form->setWindowState(Qt::WindowMaximized);
        form->ImageEnView1DblClick();
        EXPECT_TRUE(form->FullScreen);
        EXPECT_EQ(form->windowState(), Qt::WindowFullScreen);
        EXPECT_FALSE(form->windowFlags() & Qt::FramelessWindowHint) << "the window is not made anew";
        EXPECT_TRUE(form->StatusBar1->isHidden());
        EXPECT_TRUE(form->TBToolbar1->isHidden());
        if (!closeInFullScreen) {
            form->ImageEnView1DblClick();
            EXPECT_FALSE(form->FullScreen);
            EXPECT_EQ(form->windowState(), Qt::WindowNoState);
            EXPECT_FALSE(form->StatusBar1->isHidden());
            EXPECT_FALSE(form->TBToolbar1->isHidden());
            EXPECT_EQ(form->geometry(), normal);
        }
        form.reset();
        const TIniFile back(ini);
        EXPECT_EQ(back.ReadInteger("LumoMainForm", "Left", 0), normal.left());
        EXPECT_EQ(back.ReadInteger("LumoMainForm", "Bottom", 0), normal.top() + normal.height());
        EXPECT_EQ(back.ReadBool("LumoMainForm", "Maximized", !closeInFullScreen), closeInFullScreen);
    }
}

TEST_F(ViewerTest, CopyPutsThePictureOrItsSelectionOnTheClipboard)
{
    Open(0);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int y = 10; y < 20; ++y)
        for (int x = 20; x < 36; ++x)
            picture.setPixel(x, y, qRgb(255, 255, 0));
    form->ImageEnView1->SetImage(picture);
    form->PopupMenuCopy->trigger();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(64, 48));
    form->ImageEnView1->SetSelection(QRect(20, 10, 16, 10));
    form->PopupMenuCopy->trigger();
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(16, 10));
    EXPECT_EQ(copied.pixel(0, 0), qRgb(255, 255, 0));
}

TEST_F(ViewerTest, StatusPanelsShowTheirWholeTextsAndTheLastRunsToTheRightEdge)
{
    Open(FakeServer(FakeServer::Default).Port());
    form->show();
    std::vector<QLabel*> panels;
    for (int i = 0; i < 4; ++i)
        panels.push_back(form->StatusBar1->findChild<QLabel*>(QStringLiteral("Panel%1").arg(i)));
    const std::vector<int> widths = {160, 100, 100, 100};
    // The longest texts where the window has room; everyday texts at the design size.
    const struct {
        int width;
        const char* texts[4];
    } cases[] = {
        {640, {"Connecting to 192.168.100.200.", "Image:4294967295", "Audio:4294967295", "FormatInfo=5[msec]"}},
        {520, {"Disconnected.", "Image:61234", "Audio:4478", " 1234ms"}},
    };
    for (const auto& c : cases) {
        form->resize(c.width, 257);
        for (int i = 0; i < 4; ++i)
            form->SetStatusText(QString::fromUtf8(c.texts[i]), i);
        ExpectPanelsShowWholeTexts(form->StatusBar1, panels, widths);
    }
}

TEST_F(ViewerTest, NarrowStatusBarsCutTextsWithAnEllipsisAndNeverOverlap)
{
    Open(FakeServer(FakeServer::Default).Port());
    form->show();
    std::vector<TStatusPanel*> panels;
    for (int i = 0; i < 4; ++i)
        panels.push_back(form->StatusBar1->findChild<TStatusPanel*>(QStringLiteral("Panel%1").arg(i)));
    const char* longest[4] = {"Connecting to 192.168.100.200.", "Image:4294967295", "Audio:4294967295",
                              "FormatInfo=5[msec]"};
    for (int i = 0; i < 4; ++i)
        form->SetStatusText(QString::fromUtf8(longest[i]), i);
    // From the window's narrowest to its design width.
    for (const int width : {234, 290, 330, 391}) {
        form->resize(width, 257);
        ExpectPanelsApart(*form, form->StatusBar1, panels, width);
    }
    // Where there is room again, every text is whole.
    form->resize(640, 257);
    ExpectPanelsShowWholeTexts(form->StatusBar1, {panels.begin(), panels.end()}, {160, 100, 100, 100});
}

TEST_F(ViewerTest, CopyIsEnabledOnlyOnceAPictureHasBeenShown)
{
    Open(0);
    EXPECT_FALSE(form->PopupMenuCopy->isEnabled());
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    form->ImageEnView1->SetImage(picture);
    EXPECT_TRUE(form->PopupMenuCopy->isEnabled());
}

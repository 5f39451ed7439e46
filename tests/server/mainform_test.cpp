/*
 * Builds the server's main window from an argument list naming a settings file in a fresh
 * temporary folder, then checks it from the outside. The tests cover its named controls and their
 * design values, and enabling by tag. They also cover the threshold hint, what the detection
 * choice hides and resets, and the sound button. The rest cover the status panels, the log written
 * beside the settings file on close, and what typed box text and the threshold position leave in
 * the settings file. Each test builds its own window, so no state passes between tests except
 * through the files in the fixture's folder.
 */
#include "server/LumoServerMainUnit.h"

#include "common/IniFile.h"
#include "server/SoundInUnit.h"
#include "support/StatusPanelCheck.h"
#include "support/TestSupport.h"
#include "widgets/NamedControls.h"
#include "widgets/TColorBox.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TRadioGroup.h"
#include "widgets/TTrackBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

using lumora::TIniFile;
using lumora::test::ReadWholeFile;
using lumora::test::ShownErrors;
using lumora::test::TempDir;

namespace {

class MainFormTest : public ::testing::Test {
protected:
    // Errors shown by the program collect in one shared list, so it is emptied first and each test
    // counts only its own.
    void SetUp() override { ShownErrors().clear(); }
    TempDir dir;
    // Declared after dir so the folder exists when the path is taken; argv below points into this
    // string, so it must outlive every window built from argv.
    std::string ini = dir.File("server.ini");
    // A writable buffer because argv needs non-const char pointers; 16 bytes hold the 12 letters
    // and the terminator.
    char prog[16] = "LumoraServer";
    char* argv[2] = {prog, ini.data()};
};

TEST_F(MainFormTest, EveryControlIsThereWithItsDesignValues)
{
    // The count of 2 makes the window read argv[1] as its settings file, so every test works on
    // its own server.ini.
    TLumoMainForm form(2, argv);
    // findChild searches the whole tree by object name, so a control nested in a group or page
    // still counts.
    for (const char* name :
         {"Panel1", "Panel6", "SpeedButton1", "SpeedButton2", "SpeedButton3", "PageControl2", "TabSheet3",
          "GroupCamera", "Label1", "ComboBox1", "Label5", "ListBox1", "Label8", "ComboBox2", "BitBtn1", "GroupBox3",
          "IsRecCamCheckBox", "ComboBox3", "AviFilenameEdit", "GroupBox1", "RadioGroup1", "ComboBox5", "Label7",
          "SendTimeEdit", "Label2", "JpegQualityEdit", "Label3", "JpegSmoothEdit", "SoundCheck", "BitBtn2", "Label6",
          "ComboBox4", "TabSheet6", "GroupBoxTimeStamp", "ComboBoxTimeStampPosition", "ComboBoxTimeStampSize",
          "ComboBoxTimeStampColor", "GroupBox2", "ComboBoxComment", "ComboBoxSize", "ColorBoxCommentColor",
          "EditComment", "GroupBox4", "ComboBoxScreenCaptureSource", "TabSheet4", "Panel4", "PortButton",
          "Splitter1", "ServerMemo", "Panel2", "Panel3", "TrackBar2", "ImageEnView3", "Splitter2", "PageControl1",
          "TabSheet1", "ImageEnView1", "TabSheet2", "ImageEnView2", "StatusBar1", "FormSize1", "Timer1", "Timer2"})
        EXPECT_NE(form.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    EXPECT_TRUE(form.SpeedButton1->isCheckable());
    EXPECT_TRUE(form.SpeedButton2->isCheckable());
    EXPECT_FALSE(form.SpeedButton2->isEnabled());
    EXPECT_FALSE(form.SpeedButton3->isCheckable());
    EXPECT_EQ(form.PageControl2->tabPosition(), QTabWidget::South);
    EXPECT_EQ(form.PageControl2->tabText(2), QStringLiteral("サーバー"));
    EXPECT_EQ(form.PageControl1->tabPosition(), QTabWidget::South);
    EXPECT_EQ(form.PageControl1->currentIndex(), 1);
    EXPECT_EQ(form.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(form.Pipeline.DetectionMode, 0);
    // An editable box can show text with no item selected, so index -1 and a visible text are both
    // design values here.
    EXPECT_EQ(form.ComboBox3->currentIndex(), -1);
    EXPECT_EQ(form.ComboBox3->currentText(), QStringLiteral("常時"));
    EXPECT_EQ(form.ComboBox4->currentText(), QStringLiteral("通常"));
    EXPECT_EQ(form.ComboBox5->currentText(), QStringLiteral("前回送信画像"));
    EXPECT_EQ(form.SendTimeEdit->maximum(), 3600);
    EXPECT_EQ(form.JpegQualityEdit->value(), 50);
    EXPECT_EQ(form.JpegSmoothEdit->value(), 0);
    EXPECT_TRUE(form.SoundCheck->isChecked());
    EXPECT_EQ(form.ComboBoxTimeStampPosition->currentText(), QStringLiteral("左上"));
    EXPECT_EQ(form.ComboBoxTimeStampSize->currentIndex(), 1);
    EXPECT_EQ(form.ComboBoxTimeStampColor->Selected(), QColor(0, 255, 0));
    EXPECT_EQ(form.ColorBoxCommentColor->currentIndex(), 10);
    EXPECT_EQ(form.ComboBoxComment->count(), 7);
    EXPECT_EQ(form.ComboBoxScreenCaptureSource->currentIndex(), 1);
    EXPECT_TRUE(form.AviFilenameEdit->Text().endsWith(QStringLiteral("/cap.avi")));

    EXPECT_EQ(form.TrackBar2->orientation(), Qt::Vertical);
    EXPECT_EQ(form.TrackBar2->maximum(), 100);
    EXPECT_EQ(form.TrackBar2->Position(), 95);
    EXPECT_EQ(form.TrackBar2->SelStart(), 100);
    EXPECT_EQ(form.TrackBar2->SelEnd(), 100);
    // The design hint stays until the position is next set; the hint text is written only on a
    // change of position, as the next test shows.
    EXPECT_EQ(form.TrackBar2->toolTip(), QStringLiteral("0"));

    EXPECT_EQ(form.Timer1->interval(), 1000);
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer2->interval(), 100);
    EXPECT_FALSE(form.Timer2->isActive());
    // Each status panel is 100 pixels wide; the status-panel test below checks five of them.
    for (QLabel* panel : form.StatusBar1Panels)
        EXPECT_EQ(panel->width(), 100);
    EXPECT_EQ(form.StatusBar1Panels[0]->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // The second argument is the panel index, counted from 0.
    form.SetStatusText(QStringLiteral("Pause"), 1);
    EXPECT_EQ(form.StatusText(1), QStringLiteral("Pause"));
}

// Tag 99 marks what must not change while the stream runs; the sorted list proves that exactly
// these three widgets carry it.
TEST_F(MainFormTest, TaggedControlsAreTheCameraGroupThePriorityAndThePortButton)
{
    TLumoMainForm form(2, argv);
    QStringList tagged;
    for (QWidget* w : form.findChildren<QWidget*>())
        if (lumora::TagOf(w) == 99)
            tagged << w->objectName();
    tagged.sort();
    EXPECT_EQ(tagged, (QStringList{"ComboBox4", "GroupCamera", "PortButton"}));

    // Disabling the camera group also disables its children, which is why ComboBox1 goes off
    // without a tag of its own.
    form.EnableTaggedControls(false);
    EXPECT_FALSE(form.ComboBox1->isEnabled()); // inside the group
    EXPECT_FALSE(form.ComboBox4->isEnabled());
    EXPECT_FALSE(form.PortButton->isEnabled());
    EXPECT_TRUE(form.SoundCheck->isEnabled());
    form.EnableTaggedControls(true);
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_TRUE(form.PortButton->isEnabled());
}

// The hint shows maximum minus position: 100 - 80 = 20 and 100 - 95 = 5.
TEST_F(MainFormTest, TheThresholdHintReadsTheDistanceFromTheEnd)
{
    TLumoMainForm form(2, argv);
    form.TrackBar2->SetPosition(80);
    EXPECT_EQ(form.TrackBar2->toolTip(), QStringLiteral("モーション敷居値=20"));
    form.TrackBar2->SetPosition(95);
    EXPECT_EQ(form.TrackBar2->toolTip(), QStringLiteral("モーション敷居値=5"));
}

TEST_F(MainFormTest, NoDetectionHidesTheLevelStripAndTheDifferencePage)
{
    TLumoMainForm form(2, argv);
    // Shown so that isVisible can turn true again later; an unshown widget always reports false.
    form.show();
    // Set to 0 so that the reset to -1 made by the change is visible.
    form.Pipeline.ReferenceState = 0;
    form.RadioGroup1->Button(2)->click();
    EXPECT_EQ(form.Pipeline.DetectionMode, 2);
    EXPECT_FALSE(form.Panel3->isVisible());
    EXPECT_FALSE(form.PageControl1->isTabVisible(1));
    EXPECT_EQ(form.Pipeline.ReferenceState, -1);

    form.Pipeline.ReferenceState = 0;
    // Setting the index in code must have the same effects as a click.
    form.RadioGroup1->SetItemIndex(1);
    EXPECT_EQ(form.Pipeline.DetectionMode, 1);
    EXPECT_TRUE(form.Panel3->isVisible());
    EXPECT_TRUE(form.PageControl1->isTabVisible(1));
    EXPECT_EQ(form.Pipeline.ReferenceState, -1);

    form.RadioGroup1->SetItemIndex(7); // kept within the items
    EXPECT_EQ(form.RadioGroup1->ItemIndex(), 2);

    form.Pipeline.ReferenceState = 0;
    // Changing the reference-picture choice also drops the reference.
    form.ComboBox5Change();
    EXPECT_EQ(form.Pipeline.ReferenceState, -1);
}

TEST_F(MainFormTest, TheSoundButtonShowsTheSoundWindow)
{
    TLumoMainForm form(2, argv);
    TSoundInForm sound(form.IniFileName);
    // The window shows whatever sound window it was handed; without this call BitBtn2 has nothing
    // to show.
    form.SetSoundWindow(&sound, &sound.Stream());
    form.BitBtn2->click();
    EXPECT_TRUE(sound.isVisible());
    sound.hide();
}

TEST_F(MainFormTest, StatusPanelsShowTheirWholeTextsAndTheLastRunsToTheRightEdge)
{
    TLumoMainForm form(2, argv);
    // A fixed size keeps the panel layout the same on every run.
    form.resize(800, 632);
    form.show();
    const auto panels = std::vector<QLabel*>(form.StatusBar1Panels.begin(), form.StatusBar1Panels.end());
    const std::vector<int> widths(5, 100);
    lumora::test::ExpectPanelsShowWholeTexts(form.statusBar(), panels, widths);
    form.SetStatusText(QStringLiteral("640x480 YUYV"), 0);
    form.SetStatusText(QStringLiteral("Recording"), 1);
    form.SetStatusText(QStringLiteral("12 msec"), 2);
    // Panel 4 gets the longest text, and it is the panel that runs to the right edge.
    form.SetStatusText(QStringLiteral("HostName = vm, IP address = 10.0.2.15 Port = 33000"), 4);
    lumora::test::ExpectPanelsShowWholeTexts(form.statusBar(), panels, widths);
    form.hide();
}

TEST_F(MainFormTest, ClosingWritesTheLogBesideTheIniFileWithCrLfEachTime)
{
    const std::string log = dir.File("server.log");
    {
        TLumoMainForm form(2, argv);
        form.show();
        // The trailing newline leaves an empty last line, which is written out as its own CRLF:
        // that is where the final \r\n\r\n comes from.
        form.ServerMemo->appendPlainText(QStringLiteral("HostName = 機械\nPort = 33000\n"));
        form.close();
    }
    // Each line ends in CRLF, and the non-ASCII host name must come back unchanged.
    EXPECT_EQ(ReadWholeFile(log), "HostName = 機械\r\nPort = 33000\r\n\r\n");
    {
        TLumoMainForm form(2, argv);
        form.show();
        form.ServerMemo->appendPlainText(QStringLiteral("x"));
        form.close();
    }
    // The second close replaces the file rather than appending to it.
    EXPECT_EQ(ReadWholeFile(log), "x\r\n");
    EXPECT_TRUE(ShownErrors().isEmpty());
}

TEST_F(MainFormTest, ALogThatCannotBeWrittenIsReportedAndTheWindowStillCloses)
{
    // Opening this path for writing fails, which drives the error path on close.
    std::filesystem::create_directory(dir.File("server.log")); // the log's name is taken by a folder
    TLumoMainForm form(2, argv);
    form.show();
    form.ServerMemo->appendPlainText(QStringLiteral("line"));
    form.close();
    // A failed log write does not stop the window from closing.
    EXPECT_FALSE(form.isVisible());
    // Exactly one message, so the failure is reported once and not once per line.
    ASSERT_EQ(ShownErrors().size(), 1);
    EXPECT_TRUE(ShownErrors()[0].startsWith(QStringLiteral("Cannot create file")));
}

// What the operator types into the main window's editable boxes and presses on
// its threshold bar, and what the settings file then keeps.
TEST_F(MainFormTest, TypedBoxTextAddsNoItemAndIsKeptAsNoSelection)
{
    {
        TLumoMainForm form(2, argv);
        for (QComboBox* box : {form.ComboBox3, form.ComboBox4}) {
            // Start from a real selection, so that the change to -1 shows that the typed text
            // replaced it.
            box->setCurrentIndex(2);
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), QStringLiteral("abc"));
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            // Return does not insert the typed text, so the count stays at its three design items.
            EXPECT_EQ(box->count(), 3) << box->objectName().toStdString();
            EXPECT_EQ(box->currentIndex(), -1) << box->objectName().toStdString();
        }
        // Down moves the threshold thumb down: a higher position, a lower threshold.
        form.TrackBar2->setFocus();
        // On this vertical bar Down raises the position from 95 to 96, so the hint reads 100 - 96
        // = 4.
        QTest::keyClick(form.TrackBar2, Qt::Key_Down);
        EXPECT_EQ(form.TrackBar2->Position(), 96);
        EXPECT_EQ(form.TrackBar2->toolTip(), QStringLiteral("モーション敷居値=4"));
        // Closing writes the settings file that is read back below.
        form.close();
    }
    const TIniFile back(ini);
    // The defaults passed in are 0, so reading -1 and 96 proves the values were stored.
    EXPECT_EQ(back.ReadInteger("ComboBox3", "ItemIndex", 0), -1);
    EXPECT_EQ(back.ReadInteger("ComboBox4", "ItemIndex", 0), -1);
    EXPECT_EQ(back.ReadInteger("TrackBar2", "Position", 0), 96);
}

} // namespace

/*
 * Tests a TSoundInForm built on a settings file in a temporary directory: its design values, the
 * silence threshold hint, how it reads and writes its settings, and its layout at the least size.
 * The threshold is 100 minus the bar position. The settings file is read when a form is made and
 * written when it is destroyed, so each block scope below stands for one run of the window.
 */
#include "common/IniFile.h"
#include "common/Paths.h"
#include "server/SoundInUnit.h"
#include "support/TestSupport.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TTrackBar.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLayout>
#include <QPushButton>

#include <gtest/gtest.h>

using lumora::TIniFile;
using lumora::test::TempDir;

TEST(SoundInFormTest, ComponentsCarryTheirDesignValues)
{
    TempDir dir;
    TSoundInForm form(dir.File("s.ini"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("音声"));
    EXPECT_TRUE(form.windowFlags() & Qt::Tool);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.size(), QSize(616, 255));

    auto* bitBtn7 = form.findChild<QPushButton*>(QStringLiteral("BitBtn7"));
    auto* bitBtn6 = form.findChild<QPushButton*>(QStringLiteral("BitBtn6"));
    auto* bitBtn5 = form.findChild<QPushButton*>(QStringLiteral("BitBtn5"));
    auto* group = form.findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
    ASSERT_TRUE(bitBtn7 && bitBtn6 && bitBtn5 && group);
    EXPECT_EQ(bitBtn7->text(), QStringLiteral("入力形式"));
    EXPECT_EQ(bitBtn6->text(), QStringLiteral("機器(&D)"));
    EXPECT_EQ(bitBtn5->text(), QStringLiteral("圧縮形式(&F)"));
    EXPECT_TRUE(group->title().isEmpty());
    // The codec and recording controls sit in the group that streaming disables; the input chooser does not.
    EXPECT_TRUE(group->isAncestorOf(bitBtn5));
    EXPECT_TRUE(group->isAncestorOf(form.IsRecSndCheckBox));
    EXPECT_TRUE(group->isAncestorOf(form.WavFileNameEdit));
    EXPECT_FALSE(group->isAncestorOf(bitBtn7));
    EXPECT_EQ(form.IsRecSndCheckBox->text(), QStringLiteral("録音"));
    EXPECT_FALSE(form.IsRecSndCheckBox->isChecked());
    // The default WAV name is cap.wav in the home directory.
    EXPECT_EQ(form.WavFileNameEdit->Text().toStdString(), lumora::HomeFilePath("cap.wav"));
    EXPECT_NE(form.findChild<QWidget*>(QStringLiteral("Panel1")), nullptr);
    EXPECT_NE(form.findChild<QWidget*>(QStringLiteral("Panel5")), nullptr);
    EXPECT_NE(form.findChild<QPushButton*>(QStringLiteral("BitBtn1")), nullptr);

    auto* bar = form.findChild<lumora::TTrackBar*>(QStringLiteral("TrackBar1"));
    ASSERT_EQ(bar, form.TrackBar1);
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    // At the design position of 99 the threshold is 1, yet the tooltip reads "0", because the hint
    // is only rewritten when the position changes.
    EXPECT_EQ(bar->Position(), 99);
    EXPECT_EQ(bar->SelStart(), 100);
    EXPECT_EQ(bar->SelEnd(), 100);
    EXPECT_EQ(bar->toolTip(), QStringLiteral("0"));
    EXPECT_EQ(form.SilenceThreshold(), 1);
    EXPECT_FALSE(form.Running());
}

TEST(SoundInFormTest, ThresholdHintFollowsThePosition)
{
    TempDir dir;
    TSoundInForm form(dir.File("s.ini"));
    struct Case {
        int position;
        const char* hint;
    } cases[] = {{40, "無音敷居値=60"}, {0, "無音敷居値=100"}, {100, "無音敷居値=0"}, {99, "無音敷居値=1"}};
    for (const auto& c : cases) {
        form.TrackBar1->SetPosition(c.position);
        EXPECT_EQ(form.TrackBar1->toolTip(), QString::fromUtf8(c.hint)) << c.position;
        EXPECT_EQ(form.SilenceThreshold(), 100 - c.position);
    }
}

TEST(SoundInFormTest, SettingsAreReadAtCreationAndWrittenBackAtExit)
{
    TempDir dir;
    const auto ini = dir.File("s.ini");
    {
        // Nothing stored, or the design position: the hint stays as designed.
        TSoundInForm form(ini);
        EXPECT_EQ(form.TrackBar1->toolTip(), QStringLiteral("0"));
    }
    // Destroying the first form wrote the design values, so the file now holds position 99, the
    // default WAV name, the unticked box and the window's left edge.
    TIniFile file(ini);
    EXPECT_EQ(file.ReadInteger("TrackBar1", "Position", -1), 99);
    EXPECT_EQ(file.ReadString("WavFilenameEdit", "Text", ""), lumora::HomeFilePath("cap.wav"));
    EXPECT_FALSE(file.ReadBool("IsRecSndCheckBox", "Checked", true));
    EXPECT_TRUE(file.ValueExists("LumoSoundForm", "Left"));
    {
        TSoundInForm form(ini);
        // The stored 99 equals the current position, so reading it back leaves the hint at "0".
        EXPECT_EQ(form.TrackBar1->toolTip(), QStringLiteral("0"));
    }

    // Values written while no form exists are picked up by the next form created.
    file.WriteBool("IsRecSndCheckBox", "Checked", true);
    file.WriteString("WavFilenameEdit", "Text", "/tmp/録音.wav");
    file.WriteInteger("TrackBar1", "Position", 70);
    {
        TSoundInForm form(ini);
        EXPECT_TRUE(form.IsRecSndCheckBox->isChecked());
        EXPECT_EQ(form.WavFileNameEdit->Text(), QStringLiteral("/tmp/録音.wav"));
        EXPECT_EQ(form.TrackBar1->Position(), 70);
        EXPECT_EQ(form.TrackBar1->toolTip(), QStringLiteral("無音敷居値=30"));
        // A change made while the form lives is what its destruction writes back.
        form.TrackBar1->SetPosition(10);
    }
    EXPECT_EQ(file.ReadInteger("TrackBar1", "Position", -1), 10);
    EXPECT_EQ(file.ReadString("WavFilenameEdit", "Text", ""), "/tmp/録音.wav");
    EXPECT_TRUE(file.ReadBool("IsRecSndCheckBox", "Checked", false));
}

// At its least size the window shows every control whole: each gets at least
// the size it needs, lies inside the window, and none covers another.
TEST(SoundInFormTest, AtItsLeastSizeEveryControlShowsWhole)
{
    TempDir dir;
    TSoundInForm form(dir.File("s.ini"));
    // Laid out as shown, without a window on the screen.
    form.setAttribute(Qt::WA_DontShowOnScreen);
    form.show();
    // Asking for 1×1 clamps the window to its minimum size. Sending and processing events lets the
    // resize and layout finish before anything is measured.
    form.resize(1, 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.size(), form.minimumSize());
    EXPECT_EQ(form.width(), 616);

    QList<QWidget*> controls;
    // Only visible leaf widgets count, so a container is never counted as covering its own
    // children.
    for (QWidget* w : form.findChildren<QWidget*>())
        if (w->isVisibleTo(&form) && w->findChildren<QWidget*>().isEmpty())
            controls << w;
    ASSERT_GE(controls.size(), 8);   // the buttons, the box, the edit, its browse button, the bar, the display
    QList<QRect> rects;
    for (QWidget* w : controls) {
        // Each rectangle is mapped into form coordinates so widgets with different parents compare
        // on one plane. Each new one is tested against every earlier one, so each pair is checked
        // once.
        const QRect r(w->mapTo(&form, QPoint()), w->size());
        SCOPED_TRACE(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString());
        EXPECT_TRUE(form.rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_GE(r.height(), w->minimumSizeHint().height());
        for (int i = 0; i < rects.size(); ++i)
            EXPECT_FALSE(rects[i].intersects(r)) << "covers " << controls[i]->objectName().toStdString();
        rects << r;
    }
}

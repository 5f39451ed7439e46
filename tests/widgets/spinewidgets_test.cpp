/*
 * Tests three small widgets. The file name edit's filter conversion turns "description|pattern"
 * pairs into Qt file dialog filter lines. The colour box offers a fixed list of colours and maps a
 * colour to its index. The radio group clamps its item index to the valid range and emits Clicked
 * on each change.
 */
#include "widgets/TColorBox.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TRadioGroup.h"

#include <QRadioButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace lumora;

TEST(FileNameEditTest, FilterPairsBecomeDialogLines)
{
    EXPECT_EQ(TFileNameEdit::DialogFilter(QStringLiteral("Avi files (*.avi)|*.avi")), QStringLiteral("Avi files (*.avi)"));
    // The pattern half of each pair is dropped, and the descriptions are joined with ";;", the
    // separator Qt file dialogs use.
    EXPECT_EQ(TFileNameEdit::DialogFilter(QStringLiteral("Wave (*.wav)|*.wav|All (*.*)|*.*")),
              QStringLiteral("Wave (*.wav);;All (*.*)"));
    EXPECT_EQ(TFileNameEdit::DialogFilter(QString()), QString());
}

TEST(ColorBoxTest, TwentyColoursWithLimeAtTenAndUnknownColoursSelectNothing)
{
    TColorBox box;
    ASSERT_EQ(box.count(), 20);
    box.setCurrentIndex(TColorBox::LimeIndex);
    EXPECT_EQ(box.Selected(), QColor(0, 255, 0));
    box.SetSelected(QColor(255, 0, 0));
    // Red sits at index 9, just before lime at 10; an unlisted colour selects nothing, giving -1.
    EXPECT_EQ(box.currentIndex(), 9);
    box.SetSelected(QColor(1, 2, 3));
    EXPECT_EQ(box.currentIndex(), -1);
}

TEST(RadioGroupTest, TheIndexIsKeptInRangeAndEveryChangeClicks)
{
    TRadioGroup group(QStringLiteral("g"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 3);
    QSignalSpy clicks(&group, &TRadioGroup::Clicked);
    group.SetItemIndex(1);
    group.SetItemIndex(1); // no change, no click
    // 9 is clamped to the last index, 2, and -4 is clamped to -1, which leaves every button
    // unchecked.
    group.SetItemIndex(9);
    EXPECT_EQ(group.ItemIndex(), 2);
    group.Button(0)->click();
    EXPECT_EQ(group.ItemIndex(), 0);
    group.SetItemIndex(-4);
    EXPECT_EQ(group.ItemIndex(), -1);
    EXPECT_FALSE(group.Button(0)->isChecked());
    // The four clicks are 0 to 1, 1 to 2, the button click to 0, and 0 to -1; the repeated 1 adds
    // none.
    EXPECT_EQ(clicks.count(), 4);
}

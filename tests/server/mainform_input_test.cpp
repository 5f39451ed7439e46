// What the operator types into the main window's editable boxes and presses on
// its threshold bar, and what the settings file then keeps.
#include "common/IniFile.h"
#include "server/LumoServerMainUnit.h"
#include "support/TestSupport.h"
#include "widgets/TTrackBar.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using lumora::TIniFile;
using lumora::test::TempDir;

TEST(MainFormInputTest, TypedBoxTextAddsNoItemAndIsKeptAsNoSelection)
{
    TempDir dir;
    std::string ini = dir.File("server.ini");
    char prog[] = "LumoraServer";
    char* argv[] = {prog, ini.data()};
    {
        TLumoMainForm form(2, argv);
        for (QComboBox* box : {form.ComboBox3, form.ComboBox4}) {
            box->setCurrentIndex(2);
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), QStringLiteral("abc"));
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
            EXPECT_EQ(box->count(), 3) << box->objectName().toStdString();
            EXPECT_EQ(box->currentIndex(), -1) << box->objectName().toStdString();
        }
        // Down moves the threshold thumb down: a higher position, a lower threshold.
        form.TrackBar2->setFocus();
        QTest::keyClick(form.TrackBar2, Qt::Key_Down);
        EXPECT_EQ(form.TrackBar2->Position(), 96);
        EXPECT_EQ(form.TrackBar2->toolTip(), QStringLiteral("モーション敷居値=4"));
        form.close();
    }
    const TIniFile back(ini);
    EXPECT_EQ(back.ReadInteger("ComboBox3", "ItemIndex", 0), -1);
    EXPECT_EQ(back.ReadInteger("ComboBox4", "ItemIndex", 0), -1);
    EXPECT_EQ(back.ReadInteger("TrackBar2", "Position", 0), 96);
}

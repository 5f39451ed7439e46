// The main window's 25 keys: design values without a file, the reading rules,
// the round trip and a file that cannot be written.
#include "CaptureFixture.h"

#include "common/IniFile.h"
#include "common/Paths.h"
#include "widgets/TColorBox.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TRadioGroup.h"
#include "widgets/TTrackBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

using lumora::TIniFile;
using lumora::test::CaptureFixture;
using lumora::test::ReadWholeFile;
using lumora::test::ShownErrors;
using lumora::test::TwoCameras;

namespace {

// section/key in the order they are written
const std::vector<std::pair<std::string, std::string>> Keys = {
    {"Page1", "tabIndex"},          {"Page2", "tabIndex"},           {"Panel1", "Width"},
    {"Panel3", "Height"},           {"ComboBox1", "ItemIndex"},      {"ListBox1", "ItemIndex"},
    {"ComboBox2", "ItemIndex"},     {"IsRecCamCheckBox", "Checked"}, {"ComboBox3", "ItemIndex"},
    {"ComboBox4", "ItemIndex"},     {"ComboBox5", "ItemIndex"},      {"AviFilenameEdit", "Text"},
    {"RadioGroup1", "ItemIndex"},   {"Jpeg", "Quality"},             {"Jpeg", "Smooth"},
    {"TrackBar2", "Position"},      {"TextTimeStamp", "Position"},   {"TextTimeStamp", "Size"},
    {"TextTimeStamp", "Color"},     {"TextComment", "Position"},     {"TextComment", "Size"},
    {"TextComment", "Color"},       {"EditComment", "Text"},         {"ScreenCaptureSource", "ItemIndex"},
    {"SoundInclude", "Checked"},
};

} // namespace

// With no INI text and no devices the window shows its design values, and closing it must write
// every key in Keys plus the window geometry.
TEST(MainSettingsTest, FirstStartShowsTheDesignValuesAndWritesEveryKey)
{
    CaptureFixture fx({});
    auto& f = fx.Form();
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet2) << "the difference page in front";
    EXPECT_EQ(f.PageControl2->currentWidget(), f.TabSheet3);
    EXPECT_EQ(f.Panel1->width(), 300);
    EXPECT_EQ(f.ComboBoxTimeStampPosition->currentIndex(), 1) << "top left";
    EXPECT_EQ(f.ComboBoxTimeStampSize->currentIndex(), 1);
    EXPECT_EQ(f.ComboBoxTimeStampColor->Selected(), QColor(0, 255, 0));
    EXPECT_EQ(f.ComboBoxComment->currentIndex(), 0) << "no comment";
    EXPECT_EQ(f.ColorBoxCommentColor->currentIndex(), 10);
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 0);
    EXPECT_EQ(f.Pipeline.DetectionMode, 0);
    EXPECT_EQ(f.TrackBar2->Position(), 95);
    EXPECT_EQ(f.TrackBar2->toolTip(), QStringLiteral("0"));
    EXPECT_EQ(f.JpegQualityEdit->value(), 50);
    EXPECT_EQ(f.JpegSmoothEdit->value(), 0);
    EXPECT_TRUE(f.SoundCheck->isChecked());
    EXPECT_FALSE(f.IsRecCamCheckBox->isChecked());
    EXPECT_EQ(f.ComboBox3->currentIndex(), -1);
    // ComboBox3 shows its text while no item is selected, and that is stored as index -1.
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("常時"));
    EXPECT_EQ(f.AviFilenameEdit->Text().toStdString(), lumora::HomeFilePath("cap.avi"));
    EXPECT_EQ(f.ComboBoxScreenCaptureSource->currentIndex(), 1);

    fx.Close();
    // The raw text gives the section positions; TIniFile reads the values.
    const std::string text = ReadWholeFile(fx.IniPath());
    TIniFile ini(fx.IniPath());
    std::size_t last = 0;
    for (const auto& [section, key] : Keys) {
        SCOPED_TRACE(section + "/" + key);
        EXPECT_TRUE(ini.ValueExists(section, key));
        // find returns the first header of a section, so consecutive keys of one section give the
        // same position, and at + 1 > last accepts that equal case.
        std::size_t at = text.find("[" + section + "]");
        ASSERT_NE(at, std::string::npos);
        if (section != "Jpeg" && section != "TextTimeStamp" && section != "TextComment") {
            EXPECT_GT(at + 1, last) << "written in order";
        }
        // last keeps the furthest position seen so far, the three unchecked sections included.
        last = std::max(last, at);
    }
    // Integers are read with -9 as fallback, so a missing key cannot pass as a stored value.
    EXPECT_EQ(ini.ReadInteger("Page1", "tabIndex", -9), 1);
    EXPECT_EQ(ini.ReadInteger("Panel1", "Width", -9), 300);
    EXPECT_EQ(ini.ReadInteger("Panel3", "Height", -9), 90);
    EXPECT_EQ(ini.ReadInteger("ComboBox3", "ItemIndex", -9), -1);
    EXPECT_EQ(ini.ReadInteger("TextTimeStamp", "Color", -9), 10);
    EXPECT_EQ(ini.ReadString("SoundInclude", "Checked", ""), "1");
    EXPECT_TRUE(ini.ValueExists("LumoMainForm", "Left")) << "and the geometry";
}

TEST(MainSettingsTest, StoredValuesAreClampedAndRunTheirHandlers)
{
    // Each value is out of range, malformed or of no use without a device: time stamp colour 9 and
    // size 5, comment colour 25, radio index 7, track position 150, quality 0x32, a smooth that is
    // text, and a source index where no source exists.
    CaptureFixture fx({}, "[TextTimeStamp]\nColor=9\nSize=5\n"
                          "[TextComment]\nColor=25\n"
                          "[RadioGroup1]\nItemIndex=7\n"
                          "[TrackBar2]\nPosition=150\n"
                          "[Jpeg]\nQuality=0x32\nSmooth=lots\n"
                          "[ComboBox3]\nItemIndex=-1\n"
                          "[ComboBox4]\nItemIndex=2\n"
                          "[ComboBox2]\nItemIndex=1\n"
                          "[Panel1]\nWidth=240\n");
    auto& f = fx.Form();
    EXPECT_EQ(f.ComboBoxTimeStampColor->Selected(), QColor(255, 0, 0)) << "9 is red";
    EXPECT_EQ(f.ComboBoxTimeStampSize->currentIndex(), -1) << "5 selects no size";
    EXPECT_EQ(f.ColorBoxCommentColor->currentIndex(), -1);
    // Index 7 is cut to 2, the last item, and its handler sets DetectionMode 2 and hides Panel3
    // and the TabSheet2 tab.
    EXPECT_EQ(f.RadioGroup1->ItemIndex(), 2) << "7 is taken as 2";
    EXPECT_EQ(f.Pipeline.DetectionMode, 2);
    EXPECT_TRUE(f.Panel3->isHidden());
    EXPECT_FALSE(f.PageControl1->isTabVisible(f.PageControl1->indexOf(f.TabSheet2)));
    // 150 is cut to 100; the tooltip figure is 100 minus the position, 0 here and 20 for position
    // 80 below, unlike the design start, where the tooltip stays 0.
    EXPECT_EQ(f.TrackBar2->Position(), 100);
    EXPECT_EQ(f.TrackBar2->toolTip(), QStringLiteral("モーション敷居値=0"));
    // 0x32 is 50 in hexadecimal.
    EXPECT_EQ(f.JpegQualityEdit->value(), 50) << "0x32";
    EXPECT_EQ(f.JpegSmoothEdit->value(), 0) << "not a number: the default";
    EXPECT_EQ(f.ComboBox3->currentText(), QStringLiteral("常時"));
    EXPECT_EQ(f.ComboBox4->currentIndex(), 2);
    // No devices means no sources, so the stored index 1 leaves ComboBox2 with nothing selected.
    EXPECT_EQ(f.ComboBox2->currentIndex(), -1) << "empty when the settings are read";
    EXPECT_EQ(f.Panel1->width(), 240);

    // A second window with index 1: mode 1 keeps Panel3 shown.
    CaptureFixture adaptive({}, "[RadioGroup1]\nItemIndex=1\n[TrackBar2]\nPosition=80\n");
    EXPECT_EQ(adaptive.Form().Pipeline.DetectionMode, 1);
    EXPECT_FALSE(adaptive.Form().Panel3->isHidden());
    EXPECT_EQ(adaptive.Form().TrackBar2->toolTip(), QStringLiteral("モーション敷居値=20"));
}

TEST(MainSettingsTest, EveryKeyComesBackAfterARestart)
{
    // keep outlives fx, whose folder goes at the end of the block, so the first file is still
    // there for the comparison.
    std::string first, second;
    lumora::test::TempDir keep;
    const std::string path = keep.File("round.ini");
    {
        CaptureFixture fx(TwoCameras());
        auto& f = fx.Form();
        f.PageControl1->setCurrentIndex(0);
        f.PageControl2->setCurrentIndex(2);
        f.Panel1->setFixedWidth(333);
        // The splitter's first size is what is stored as Panel3/Height, 120 below.
        f.Splitter2->setSizes({120, 400});
        f.ComboBox1->setCurrentIndex(1);
        // The change handler is called after setting the index so that ListBox1 lists Cam B's
        // formats before its row 1 is chosen.
        f.ComboBox1Change();
        f.ListBox1->setCurrentRow(1);
        f.ComboBox2->setCurrentIndex(-1);
        f.IsRecCamCheckBox->setChecked(true);
        f.ComboBox3->setCurrentIndex(2);
        f.ComboBox4->setCurrentIndex(1);
        f.ComboBox5->setCurrentIndex(1);
        // A space and non-ASCII text in the path, and a semicolon and equals sign in the comment,
        // must come back unchanged through the INI file.
        f.AviFilenameEdit->SetText(QStringLiteral("/tmp/録画 1.avi"));
        f.RadioGroup1->SetItemIndex(1);
        f.JpegQualityEdit->setValue(77);
        f.JpegSmoothEdit->setValue(12);
        f.TrackBar2->SetPosition(60);
        f.ComboBoxTimeStampPosition->setCurrentIndex(6);
        f.ComboBoxTimeStampSize->setCurrentIndex(2);
        f.ComboBoxTimeStampColor->setCurrentIndex(19);
        f.ComboBoxComment->setCurrentIndex(3);
        f.ComboBoxSize->setCurrentIndex(0);
        f.ColorBoxCommentColor->setCurrentIndex(0);
        f.EditComment->setText(QStringLiteral("玄関カメラ; a=b"));
        f.ComboBoxScreenCaptureSource->setCurrentIndex(2);
        f.SoundCheck->setChecked(false);
        fx.Close();
        first = ReadWholeFile(fx.IniPath());
        lumora::test::WriteWholeFile(path, first);
    }
    // The second window starts from the first file's text.
    CaptureFixture again(TwoCameras(), first);
    auto& f = again.Form();
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(f.ListBox1->currentRow(), 1);
    EXPECT_EQ(f.Panel1->width(), 333);
    EXPECT_EQ(f.AviFilenameEdit->Text(), QStringLiteral("/tmp/録画 1.avi"));
    EXPECT_EQ(f.EditComment->text(), QStringLiteral("玄関カメラ; a=b"));
    EXPECT_EQ(f.Pipeline.DetectionMode, 1);
    again.Close();
    second = ReadWholeFile(again.IniPath());
    // Every key must read the same from the first and the second file.
    TIniFile a(path), b(again.IniPath());
    for (const auto& [section, key] : Keys) {
        SCOPED_TRACE(section + "/" + key);
        EXPECT_EQ(a.ReadString(section, key, "?"), b.ReadString(section, key, "?"));
    }
    EXPECT_EQ(a.ReadInteger("Panel3", "Height", 0), 120);
    EXPECT_EQ(a.ReadInteger("TextTimeStamp", "Color", 0), 19);
    EXPECT_EQ(a.ReadString("SoundInclude", "Checked", ""), "0");
}

TEST(MainSettingsTest, AFileThatCannotBeWrittenRaisesTheIniError)
{
    CaptureFixture fx({}, "[Jpeg]\nQuality=40\n");
    ::chmod(fx.IniPath().c_str(), 0444);
    // The file was made read-only above, so the save at close cannot write it.
    fx.Form().JpegQualityEdit->setValue(90);
    fx.Form().close();
    ASSERT_FALSE(ShownErrors().isEmpty());
    // The error names the file; once write access is back the old Quality 40 is still there, so
    // the failed save changed nothing.
    EXPECT_EQ(ShownErrors().last().toStdString(), fx.IniPath() + " に書き込めません");
    ::chmod(fx.IniPath().c_str(), 0644);
    EXPECT_EQ(TIniFile(fx.IniPath()).ReadInteger("Jpeg", "Quality", 0), 40) << "nothing written";
}

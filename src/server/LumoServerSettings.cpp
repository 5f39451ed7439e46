// The main window's settings in the INI file: 25 keys, read once at creation and
// all written back at close, in this order.
#include "server/LumoServerMainUnit.h"

#include "common/IniFile.h"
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

namespace {

// An index outside the list leaves it without a selection, as the list controls do.
void SetListIndex(QComboBox* box, int index)
{
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// The level strip's height is the first pane of Splitter2. The splitter knows
// it only once it is laid out, and reports 0 while the strip is hidden (no
// detection), so the height last set or seen is also kept on the strip itself.
constexpr const char* Panel3HeightProperty = "StoredHeight";
constexpr int Panel3DesignHeight = 90;

int Panel3Height(QWidget* panel3, QSplitter* splitter)
{
    const QList<int> sizes = splitter->sizes();
    if (splitter->isVisible() && !panel3->isHidden() && !sizes.isEmpty() && sizes[0] > 0)
        return sizes[0];
    const QVariant stored = panel3->property(Panel3HeightProperty);
    return stored.isValid() ? stored.toInt() : Panel3DesignHeight;
}

void SetPanel3Height(QWidget* panel3, QSplitter* splitter, int height)
{
    height = std::clamp(height, 0, QWIDGETSIZE_MAX);
    panel3->setProperty(Panel3HeightProperty, height);
    // The picture pages stretch; the strip keeps the height it is given.
    splitter->setSizes({height, std::max(1, splitter->height() - height)});
}

} // namespace

void TLumoMainForm::LoadSettings()
{
    const lumora::TIniFile ini(IniFileName);
    PageControl1->setCurrentIndex(ini.ReadInteger("Page1", "tabIndex", PageControl1->currentIndex()));
    PageControl2->setCurrentIndex(ini.ReadInteger("Page2", "tabIndex", PageControl2->currentIndex()));
    Panel1->setFixedWidth(std::clamp(ini.ReadInteger("Panel1", "Width", Panel1->maximumWidth()), 0, QWIDGETSIZE_MAX));
    SetPanel3Height(Panel3, Splitter2, ini.ReadInteger("Panel3", "Height", Panel3Height(Panel3, Splitter2)));
    // The device and format lists are filled when the window is shown; their
    // indices wait in fields until then.
    SavedCameraIndex = ini.ReadInteger("ComboBox1", "ItemIndex", 0);
    SavedFormatIndex = ini.ReadInteger("ListBox1", "ItemIndex", 0);
    SetListIndex(ComboBox2, ini.ReadInteger("ComboBox2", "ItemIndex", ComboBox2->currentIndex()));
    IsRecCamCheckBox->setChecked(ini.ReadBool("IsRecCamCheckBox", "Checked", IsRecCamCheckBox->isChecked()));
    const QString recordAlways = ComboBox3->itemText(0);
    SetListIndex(ComboBox3, ini.ReadInteger("ComboBox3", "ItemIndex", ComboBox3->currentIndex()));
    if (ComboBox3->currentIndex() < 0)
        ComboBox3->setEditText(recordAlways); // no choice records always
    SetListIndex(ComboBox4, ini.ReadInteger("ComboBox4", "ItemIndex", ComboBox4->currentIndex()));
    SetListIndex(ComboBox5, ini.ReadInteger("ComboBox5", "ItemIndex", ComboBox5->currentIndex()));
    AviFilenameEdit->SetText(QString::fromStdString(
        ini.ReadString("AviFilenameEdit", "Text", AviFilenameEdit->Text().toStdString())));
    // Runs RadioGroup1Click when the index changes (kept within -1..2 by the group).
    RadioGroup1->SetItemIndex(ini.ReadInteger("RadioGroup1", "ItemIndex", RadioGroup1->ItemIndex()));
    JpegQualityEdit->setValue(ini.ReadInteger("Jpeg", "Quality", JpegQualityEdit->value()));
    JpegSmoothEdit->setValue(ini.ReadInteger("Jpeg", "Smooth", JpegSmoothEdit->value()));
    // Kept within 0..100; runs TrackBar2Change when the position changes.
    TrackBar2->SetPosition(ini.ReadInteger("TrackBar2", "Position", TrackBar2->Position()));
    SetListIndex(ComboBoxTimeStampPosition,
                 ini.ReadInteger("TextTimeStamp", "Position", ComboBoxTimeStampPosition->currentIndex()));
    SetListIndex(ComboBoxTimeStampSize, ini.ReadInteger("TextTimeStamp", "Size", ComboBoxTimeStampSize->currentIndex()));
    SetListIndex(ComboBoxTimeStampColor,
                 ini.ReadInteger("TextTimeStamp", "Color", ComboBoxTimeStampColor->currentIndex()));
    SetListIndex(ComboBoxComment, ini.ReadInteger("TextComment", "Position", ComboBoxComment->currentIndex()));
    SetListIndex(ComboBoxSize, ini.ReadInteger("TextComment", "Size", ComboBoxSize->currentIndex()));
    SetListIndex(ColorBoxCommentColor, ini.ReadInteger("TextComment", "Color", ColorBoxCommentColor->currentIndex()));
    EditComment->setText(QString::fromStdString(ini.ReadString("EditComment", "Text", EditComment->text().toStdString())));
    SetListIndex(ComboBoxScreenCaptureSource,
                 ini.ReadInteger("ScreenCaptureSource", "ItemIndex", ComboBoxScreenCaptureSource->currentIndex()));
    SoundCheck->setChecked(ini.ReadBool("SoundInclude", "Checked", SoundCheck->isChecked()));
}

void TLumoMainForm::SaveSettings()
{
    // All keys in one rewrite; a file that cannot be written raises at the commit.
    lumora::TIniUpdate update(IniFileName);
    lumora::TIniFile ini(IniFileName);
    ini.WriteInteger("Page1", "tabIndex", PageControl1->currentIndex());
    ini.WriteInteger("Page2", "tabIndex", PageControl2->currentIndex());
    ini.WriteInteger("Panel1", "Width", Panel1->maximumWidth());
    ini.WriteInteger("Panel3", "Height", Panel3Height(Panel3, Splitter2));
    ini.WriteInteger("ComboBox1", "ItemIndex", ComboBox1->currentIndex());
    ini.WriteInteger("ListBox1", "ItemIndex", ListBox1->currentRow());
    ini.WriteInteger("ComboBox2", "ItemIndex", ComboBox2->currentIndex());
    ini.WriteBool("IsRecCamCheckBox", "Checked", IsRecCamCheckBox->isChecked());
    ini.WriteInteger("ComboBox3", "ItemIndex", ComboBox3->currentIndex());
    ini.WriteInteger("ComboBox4", "ItemIndex", ComboBox4->currentIndex());
    ini.WriteInteger("ComboBox5", "ItemIndex", ComboBox5->currentIndex());
    ini.WriteString("AviFilenameEdit", "Text", AviFilenameEdit->Text().toStdString());
    ini.WriteInteger("RadioGroup1", "ItemIndex", RadioGroup1->ItemIndex());
    ini.WriteInteger("Jpeg", "Quality", JpegQualityEdit->value());
    ini.WriteInteger("Jpeg", "Smooth", JpegSmoothEdit->value());
    ini.WriteInteger("TrackBar2", "Position", TrackBar2->Position());
    ini.WriteInteger("TextTimeStamp", "Position", ComboBoxTimeStampPosition->currentIndex());
    ini.WriteInteger("TextTimeStamp", "Size", ComboBoxTimeStampSize->currentIndex());
    ini.WriteInteger("TextTimeStamp", "Color", ComboBoxTimeStampColor->currentIndex());
    ini.WriteInteger("TextComment", "Position", ComboBoxComment->currentIndex());
    ini.WriteInteger("TextComment", "Size", ComboBoxSize->currentIndex());
    ini.WriteInteger("TextComment", "Color", ColorBoxCommentColor->currentIndex());
    ini.WriteString("EditComment", "Text", EditComment->text().toStdString());
    ini.WriteInteger("ScreenCaptureSource", "ItemIndex", ComboBoxScreenCaptureSource->currentIndex());
    ini.WriteBool("SoundInclude", "Checked", SoundCheck->isChecked());
    update.Commit();
}

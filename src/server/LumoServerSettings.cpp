// The main window's settings in the INI file: 25 keys, read once at creation and
// all written back at close, in the order of one table.
#include "server/LumoServerMainUnit.h"

#include "common/IniFile.h"
#include "common/IniSettings.h"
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

lumora::TIniSettings TLumoMainForm::Settings()
{
    using std::string;
    const auto index = [](QComboBox* box) { return [box] { return box->currentIndex(); }; };
    const auto setIndex = [](QComboBox* box) { return [box](int i) { SetListIndex(box, i); }; };
    const auto checked = [](QCheckBox* box) { return [box] { return box->isChecked(); }; };
    const auto setChecked = [](QCheckBox* box) { return [box](bool on) { box->setChecked(on); }; };
    const auto value = [](QSpinBox* spin) { return [spin] { return spin->value(); }; };
    const auto setValue = [](QSpinBox* spin) { return [spin](int v) { spin->setValue(v); }; };

    lumora::TIniSettings t;
    t.Integer("Page1", "tabIndex", [this] { return PageControl1->currentIndex(); },
              [this](int i) { PageControl1->setCurrentIndex(i); });
    t.Integer("Page2", "tabIndex", [this] { return PageControl2->currentIndex(); },
              [this](int i) { PageControl2->setCurrentIndex(i); });
    t.Integer("Panel1", "Width", [this] { return Panel1->maximumWidth(); },
              [this](int w) { Panel1->setFixedWidth(std::clamp(w, 0, QWIDGETSIZE_MAX)); });
    t.Integer("Panel3", "Height", [this] { return Panel3Height(Panel3, Splitter2); },
              [this](int h) { SetPanel3Height(Panel3, Splitter2, h); });
    // The device and format lists are filled when the window is shown; their
    // indices wait in fields until then, and default to the first entry.
    t.Integer("ComboBox1", "ItemIndex", index(ComboBox1), [this](int i) { SavedCameraIndex = i; }, 0);
    t.Integer("ListBox1", "ItemIndex", [this] { return ListBox1->currentRow(); },
              [this](int i) { SavedFormatIndex = i; }, 0);
    t.Integer("ComboBox2", "ItemIndex", index(ComboBox2), setIndex(ComboBox2));
    t.Bool("IsRecCamCheckBox", "Checked", checked(IsRecCamCheckBox), setChecked(IsRecCamCheckBox));
    t.Integer("ComboBox3", "ItemIndex", index(ComboBox3), [this](int i) {
        const QString recordAlways = ComboBox3->itemText(0);
        SetListIndex(ComboBox3, i);
        if (ComboBox3->currentIndex() < 0)
            ComboBox3->setEditText(recordAlways); // no choice records always
    });
    t.Integer("ComboBox4", "ItemIndex", index(ComboBox4), setIndex(ComboBox4));
    t.Integer("ComboBox5", "ItemIndex", index(ComboBox5), setIndex(ComboBox5));
    t.String("AviFilenameEdit", "Text", [this] { return AviFilenameEdit->Text().toStdString(); },
             [this](const string& text) { AviFilenameEdit->SetText(QString::fromStdString(text)); });
    // Runs RadioGroup1Click when the index changes (kept within -1..2 by the group).
    t.Integer("RadioGroup1", "ItemIndex", [this] { return RadioGroup1->ItemIndex(); },
              [this](int i) { RadioGroup1->SetItemIndex(i); });
    t.Integer("Jpeg", "Quality", value(JpegQualityEdit), setValue(JpegQualityEdit));
    t.Integer("Jpeg", "Smooth", value(JpegSmoothEdit), setValue(JpegSmoothEdit));
    // Kept within 0..100; runs TrackBar2Change when the position changes.
    t.Integer("TrackBar2", "Position", [this] { return TrackBar2->Position(); },
              [this](int p) { TrackBar2->SetPosition(p); });
    t.Integer("TextTimeStamp", "Position", index(ComboBoxTimeStampPosition), setIndex(ComboBoxTimeStampPosition));
    t.Integer("TextTimeStamp", "Size", index(ComboBoxTimeStampSize), setIndex(ComboBoxTimeStampSize));
    t.Integer("TextTimeStamp", "Color", index(ComboBoxTimeStampColor), setIndex(ComboBoxTimeStampColor));
    t.Integer("TextComment", "Position", index(ComboBoxComment), setIndex(ComboBoxComment));
    t.Integer("TextComment", "Size", index(ComboBoxSize), setIndex(ComboBoxSize));
    t.Integer("TextComment", "Color", index(ColorBoxCommentColor), setIndex(ColorBoxCommentColor));
    t.String("EditComment", "Text", [this] { return EditComment->text().toStdString(); },
             [this](const string& text) { EditComment->setText(QString::fromStdString(text)); });
    t.Integer("ScreenCaptureSource", "ItemIndex", index(ComboBoxScreenCaptureSource),
              setIndex(ComboBoxScreenCaptureSource));
    t.Bool("SoundInclude", "Checked", checked(SoundCheck), setChecked(SoundCheck));
    return t;
}

void TLumoMainForm::LoadSettings()
{
    Settings().Load(lumora::TIniFile(IniFileName));
}

void TLumoMainForm::SaveSettings()
{
    // All keys in one rewrite; a file that cannot be written raises at the commit.
    lumora::TIniUpdate update(IniFileName);
    lumora::TIniFile ini(IniFileName);
    Settings().Save(ini);
    update.Commit();
}

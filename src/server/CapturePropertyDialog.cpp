/*
 * Builds a settings dialog from the device's control list. Each control gets an editor chosen by
 * its kind, filled with the device's current value, and connected through Guarded handlers so that
 * every user change is written to the device at once. The form sits in a scroll area above a
 * single close button, and the dialog's starting height grows with the number of controls up to a
 * cap. The dialog keeps only a reference to the device, so the device must outlive it.
 */
#include "server/CapturePropertyDialog.h"

#include "platform/capture/VideoCapture.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

using lumora::capture::TControl;

TCapturePropertyDialog::TCapturePropertyDialog(lumora::capture::TVideoCapture& device, const QString& deviceName,
                                               QWidget* parent)
    : QDialog(parent), device_(device)
{
    setObjectName(QStringLiteral("CapturePropertyDialog"));
    // Without a device name (no camera listed) the title still reads as one.
    const QString name = deviceName.trimmed();
    setWindowTitle(name.isEmpty() ? QStringLiteral("カメラのプロパティ") : name + QStringLiteral(" のプロパティ"));
    auto* outer = new QVBoxLayout(this);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    const auto controls = device_.Controls();
    for (const auto& c : controls) {
        // Starts from the control's default, so the editor still gets a value if GetControl does
        // not write one.
        std::int32_t value = c.Default;
        device_.GetControl(c.Id, value);
        QString name = QString::fromStdString(c.Name);
        QWidget* editor = nullptr;
        switch (c.Type) {
        case TControl::Kind::Integer: {
            auto* row = new QWidget;
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* slider = lumora::Named(new QSlider(Qt::Horizontal), name);
            slider->setRange(c.Minimum, c.Maximum);
            slider->setSingleStep(c.Step);
            // The page step is a tenth of the range but never less than one step; for example, a
            // range of 0..255 with step 1 gives 25.
            slider->setPageStep(std::max(c.Step, (c.Maximum - c.Minimum) / 10));
            // The value is set before the signal is connected, so the starting value is not
            // written back to the device.
            slider->setValue(value);
            auto* shown = new QLabel(QString::number(value));
            shown->setMinimumWidth(48);
            h->addWidget(slider, 1);
            h->addWidget(shown);
            // After writing, the handler reads the value back, so the label shows what the device
            // reports and not the slider position.
            connect(slider, &QSlider::valueChanged, this, lumora::Guarded([this, id = c.Id, shown](int v) {
                device_.SetControl(id, v);
                std::int32_t now = v;
                device_.GetControl(id, now);
                shown->setText(QString::number(now));
            }));
            editor = row;
            break;
        }
        case TControl::Kind::Boolean: {
            auto* box = lumora::Named(new QCheckBox, name);
            // Any nonzero value counts as checked.
            box->setChecked(value != 0);
            connect(box, &QCheckBox::toggled, this,
                    lumora::Guarded([this, id = c.Id](bool on) { device_.SetControl(id, on ? 1 : 0); }));
            editor = box;
            break;
        }
        case TControl::Kind::Menu: {
            auto* combo = lumora::Named(new QComboBox, name);
            for (const auto& [v, text] : c.MenuItems)
                combo->addItem(QString::fromStdString(text), v);
            // findData returns -1 when the device value matches no menu item, which leaves the
            // combo box with no selection.
            combo->setCurrentIndex(combo->findData(value));
            // activated fires only on a user's choice, so setting the starting index above sends
            // nothing to the device.
            connect(combo, &QComboBox::activated, this, lumora::Guarded([this, id = c.Id, combo](int index) {
                device_.SetControl(id, combo->itemData(index).toInt());
            }));
            editor = combo;
            break;
        }
        case TControl::Kind::Button: {
            // The control name is both the button's label and its object name; each click writes 1
            // to the control.
            auto* button = lumora::Named(new QPushButton(name), name);
            connect(button, &QPushButton::clicked, this,
                    lumora::Guarded([this, id = c.Id](bool) { device_.SetControl(id, 1); }));
            editor = button;
            break;
        }
        }
        // Read-only and inactive controls are still listed, but they cannot be edited.
        editor->setEnabled(!c.ReadOnly && !c.Inactive);
        form->addRow(name, editor);
    }
    if (controls.empty())
        form->addRow(new QLabel(QStringLiteral("このデバイスには設定項目がありません")));
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("閉じる"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    // The height is 120 plus 36 per control, capped at 600; for example, 5 controls give 300, and
    // 14 or more give 600.
    resize(420, std::min(600, 120 + 36 * static_cast<int>(controls.size())));
}

#include "widgets/TLUCombo.h"

#include "common/IniFile.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace lumora {

namespace {

// Whether a focus lost for this reason takes the text into the history.
bool FocusOutAddsText(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::MouseFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    default:
        // Another window activated, a popup or menu opened, the window closing
        // or the program moving the focus.
        return false;
    }
}

} // namespace

TLUCombo::TLUCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // The list changes only by the history rules: not by QComboBox's own insertion on Enter.
    setInsertPolicy(QComboBox::NoInsert);
}

QStringList TLUCombo::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << itemText(i);
    return items;
}

void TLUCombo::LoadHistory()
{
    const QString text = currentText();
    clear();
    const TIniFile ini(IniFileName.toStdString());
    const std::string section = Section.toStdString();
    for (int i = 1;; ++i) {
        const std::string value = ini.ReadString(section, "Item" + std::to_string(i), "");
        if (value.empty())
            break;
        addItem(QString::fromStdString(value));
    }
    // Clearing the list keeps the box's text.
    setEditText(text);
}

void TLUCombo::SaveHistory() const
{
    TIniFile ini(IniFileName.toStdString());
    const std::string section = Section.toStdString();
    const QStringList items = Items();
    const int first = std::max(0, int(items.size()) - Count);
    // The section is written anew, so no key of an older, longer list stays behind.
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < Count; ++i) {
        const int index = first + i;
        const QString value = index < items.size() ? items[index] : QString();
        entries.emplace_back("Item" + std::to_string(i + 1), value.toStdString());
    }
    ini.WriteSection(section, entries);
}

void TLUCombo::AppendItem(const QString& text)
{
    const QString keep = currentText();
    addItem(text);
    setEditText(keep);
}

void TLUCombo::AddTextOnTop()
{
    const QString text = currentText();
    if (!text.isEmpty() && findText(text, Qt::MatchFixedString) < 0) {
        insertItem(0, text);
        setEditText(text);
    }
}

void TLUCombo::focusOutEvent(QFocusEvent* event)
{
    if (FocusOutAddsText(event->reason()))
        AddTextOnTop();
    QComboBox::focusOutEvent(event);
}

void TLUCombo::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        AddTextOnTop();
    QComboBox::keyPressEvent(event);
}

} // namespace lumora

#include "widgets/TLUCombo.h"

#include "common/IniFile.h"

namespace lumora {

TLUCombo::TLUCombo(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    // The list changes only by the history rules, never by Enter.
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

void TLUCombo::focusOutEvent(QFocusEvent* event)
{
    const QString text = currentText();
    if (!text.isEmpty() && findText(text, Qt::MatchFixedString) < 0) {
        insertItem(0, text);
        setEditText(text);
    }
    QComboBox::focusOutEvent(event);
}

} // namespace lumora

#pragma once
// An editable combo box whose list is a history kept in an INI section as Item1,
// Item2, ... Loading stops at the first missing or empty key; saving writes the
// last Count entries oldest first and empties the remaining keys. When the user
// leaves the box for another control of its window (Tab, a click, a mnemonic),
// or presses Enter in it, a text the list does not hold (compared without regard
// to case) goes to the top of the list. A focus lost to another window, a popup
// or the window's closing adds nothing: nothing was chosen there.
#include <QComboBox>
#include <QString>

namespace lumora {

class TLUCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TLUCombo(QWidget* parent = nullptr);

    QString IniFileName;
    QString Section = QStringLiteral("HostAddress");
    int Count = 10;

    void LoadHistory();
    void SaveHistory() const;
    // Appends text to the end of the list, also when the list already holds it.
    void AppendItem(const QString& text);
    QStringList Items() const;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The box's text at the top of the list, unless the list holds it.
    void AddTextOnTop();
};

} // namespace lumora

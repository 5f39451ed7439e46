#pragma once
// A file-name edit: a line edit with a browse button that opens a file dialog
// (open or save) with a filter and a default extension.
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace lumora {

class TFileNameEdit : public QWidget {
    Q_OBJECT
public:
    enum class DialogKind { Open, Save };

    explicit TFileNameEdit(DialogKind kind, QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    // The filter in "Description (*.ext)|*.ext" form; DefaultExt without the dot.
    void SetFilter(const QString& filter) { filter_ = filter; }
    void SetDefaultExt(const QString& ext) { defaultExt_ = ext; }

    QLineEdit* Edit() const { return edit_; }
    QToolButton* Button() const { return button_; }

    // The filter in the form the file dialog takes ("Description (*.ext)").
    static QString DialogFilter(const QString& filter);

private:
    void Browse();

    DialogKind kind_;
    QString filter_;
    QString defaultExt_;
    QLineEdit* edit_;
    QToolButton* button_;
};

} // namespace lumora

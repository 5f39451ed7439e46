/*
 * A line edit with a "..." button that opens a file dialog seeded from the current text and writes
 * the chosen path back. The button's handler runs guarded, and keyboard focus goes to the edit.
 */
#include "widgets/TFileNameEdit.h"

#include "widgets/HandlerGuard.h"
#include "widgets/KeyboardFocus.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace lumora {

TFileNameEdit::TFileNameEdit(DialogKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), edit_(new QLineEdit(this)), button_(new QToolButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    button_->setText(QStringLiteral("..."));
    // Guarded, so an exception raised while browsing is shown in an error box instead of leaving
    // the slot.
    connect(button_, &QToolButton::clicked, this, Guarded([this](bool) { Browse(); }));
    setFocusProxy(edit_);
}

QString TFileNameEdit::Text() const
{
    return edit_->text();
}

void TFileNameEdit::SetText(const QString& text)
{
    edit_->setText(text);
}

// For example, "Bitmaps|*.bmp|All|*.*" gives "Bitmaps;;All"; a last name without a pattern is
// dropped.
QString TFileNameEdit::DialogFilter(const QString& filter)
{
    // "Name|pattern|Name|pattern" pairs become one line each.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList lines;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        lines << parts[i];
    return lines.join(QStringLiteral(";;"));
}

void TFileNameEdit::Browse()
{
    QFileDialog dialog(this, QString(), QFileInfo(Text()).path(), DialogFilter(filter_));
    dialog.setAcceptMode(kind_ == DialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Both kinds name a file to be written, which need not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog adds this suffix to a chosen name that has none.
    dialog.setDefaultSuffix(defaultExt_);
    dialog.selectFile(Text());
    // An accepted dialog with no selected file leaves the text as it was.
    if (ExecFromOpener(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SetText(dialog.selectedFiles().first());
}

} // namespace lumora

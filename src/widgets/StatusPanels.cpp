#include "widgets/StatusPanels.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace lumora {

void AddStatusPanel(QStatusBar* bar, QLabel* panel, int designWidth, bool last)
{
    panel->setMinimumWidth(designWidth);
    if (last) {
        // Its text never widens the window: it takes the room that is left.
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        bar->addWidget(panel, 1);
    } else {
        // As wide as its text where the window has room, never narrower than
        // designed; a long text does not make the window itself wider.
        panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        bar->addWidget(panel);
    }
}

TStatusPanel::TStatusPanel(int designWidth, bool last, QWidget* parent)
    : QLabel(parent), designWidth_(designWidth), last_(last)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TStatusPanel::AddTo(QStatusBar* bar)
{
    bar->addWidget(this, last_ ? 1 : 0);
}

QString TStatusPanel::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize TStatusPanel::sizeHint() const
{
    const QSize whole = QLabel::sizeHint();
    return {last_ ? designWidth_ : std::max(designWidth_, whole.width()), whole.height()};
}

QSize TStatusPanel::minimumSizeHint() const
{
    // Room for the ellipsis alone: below that the panel shows nothing.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) + m.left() + m.right(), QLabel::minimumSizeHint().height()};
}

void TStatusPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QString shown = ShownText();
    // The whole text is a hover away when the panel cuts it.
    const QString tip = shown == text() ? QString() : text();
    if (toolTip() != tip)
        setToolTip(tip);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

} // namespace lumora

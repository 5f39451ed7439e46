#pragma once
// Status bar panels: each keeps its design width, and grows when its text needs
// more (as far as the window's width allows) so that nothing is cut; the last
// panel runs to the bar's right edge.
#include <QLabel>
#include <QStatusBar>

namespace lumora {

void AddStatusPanel(QStatusBar* bar, QLabel* panel, int designWidth, bool last);

// A panel for a window that may be narrower than its panels' design widths: the
// panels share what room there is and never overlap; a text that does not fit
// is cut with an ellipsis and shown whole as the panel's tool tip. Where there
// is room, a panel is as wide as its design width or its text; the last one
// takes the rest and its text never widens the others' share.
class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    TStatusPanel(int designWidth, bool last, QWidget* parent);
    // Adds the panel to the bar (the last with the bar's stretch).
    void AddTo(QStatusBar* bar);

    // The text as it is painted: whole, or cut with an ellipsis.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int designWidth_;
    bool last_;
};

} // namespace lumora

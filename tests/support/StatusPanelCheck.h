#pragma once
// What a status bar must show: where the window has room, every panel at least
// its design width and wide enough for its whole text, the last one reaching the
// bar's right edge; where it has not, panels whose texts never overlap.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include "widgets/StatusPanels.h"

#include <vector>

namespace lumora::test {

inline void ExpectPanelsShowWholeTexts(QStatusBar* bar, const std::vector<QLabel*>& panels, const std::vector<int>& designWidths)
{
    // The window manager answers a resize in its own time, and the bar lays its
    // panels out after that: wait for the layout to settle (a loaded machine may
    // take seconds); what did not settle shows in the checks below.
    const QLabel* last = panels.back();
    const auto reach = [&] { return last->mapTo(bar, QPoint(last->width(), 0)).x(); };
    [[maybe_unused]] const bool settled = QTest::qWaitFor(
        [&] {
            for (std::size_t i = 0; i < panels.size(); ++i)
                if (panels[i]->width() < designWidths[i]
                    || panels[i]->fontMetrics().horizontalAdvance(panels[i]->text()) > panels[i]->contentsRect().width())
                    return false;
            return reach() >= bar->width() - 24;
        },
        30000);
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const QLabel* panel = panels[i];
        const QString text = panel->text();
        EXPECT_GE(panel->width(), designWidths[i]) << "panel " << i;
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(text), panel->contentsRect().width())
            << "panel " << i << " cuts \"" << text.toStdString() << "\"";
    }
    // The size grip, where there is one, sits right of the last panel.
    EXPECT_GE(reach(), bar->width() - 24) << "the last panel ends at " << reach() << " of " << bar->width();
}

// The bar is width wide and its panels have their layout; each panel's painted
// text lies inside the panel and the bar and apart from every other panel's; a
// text cut with an ellipsis is the panel's tool tip whole.
inline void ExpectPanelsApart(QWidget& window, QStatusBar* bar, const std::vector<TStatusPanel*>& panels, int width)
{
    SCOPED_TRACE("window width " + std::to_string(width));
    // The window manager answers a resize in its own time; the panels' own
    // geometry follows with the bar's layout. The tool tip follows a paint.
    const bool settled = QTest::qWaitFor(
        [&] {
            if (window.width() != width)
                return false;
            int right = 0;
            for (const TStatusPanel* p : panels) {
                if (p->x() < right || p->toolTip() != (p->ShownText() == p->text() ? QString() : p->text()))
                    return false;
                right = p->geometry().right();
            }
            return right < bar->width();
        },
        10000);
    EXPECT_TRUE(settled) << "the window is " << window.width() << " wide";
    QRect previous;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        const TStatusPanel* panel = panels[i];
        const QString shown = panel->ShownText();
        const QRect content = panel->contentsRect();
        const QRect text(panel->mapTo(bar, content.topLeft()),
                         QSize(panel->fontMetrics().horizontalAdvance(shown), content.height()));
        EXPECT_LE(text.width(), content.width()) << "panel " << i << " paints \"" << shown.toStdString() << "\"";
        EXPECT_TRUE(bar->rect().contains(text)) << "panel " << i;
        if (!previous.isNull()) {
            EXPECT_FALSE(previous.intersects(text)) << "panel " << i << " overlaps the one before it";
        }
        previous = text;
        if (shown != panel->text()) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "panel " << i << ": \"" << shown.toStdString() << "\"";
            EXPECT_EQ(panel->toolTip(), panel->text()) << "panel " << i;
        } else {
            EXPECT_TRUE(panel->toolTip().isEmpty()) << "panel " << i;
        }
    }
}

} // namespace lumora::test


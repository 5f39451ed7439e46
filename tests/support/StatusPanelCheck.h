#pragma once
// What a status bar must show: every panel at least its design width and wide
// enough for its whole text, the last one reaching the bar's right edge.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace lumora::test {

inline void ExpectPanelsShowWholeTexts(QStatusBar* bar, const std::vector<QLabel*>& panels, const std::vector<int>& designWidths)
{
    // The window manager answers a resize in its own time, and the bar lays its
    // panels out after that: wait for the layout to settle (a loaded machine may
    // take seconds; the checks below say what is wrong if it never does).
    const QLabel* last = panels.back();
    const auto reach = [&] { return last->mapTo(bar, QPoint(last->width(), 0)).x(); };
    static_cast<void>(QTest::qWaitFor(
        [&] {
            for (std::size_t i = 0; i < panels.size(); ++i)
                if (panels[i]->width() < designWidths[i]
                    || panels[i]->fontMetrics().horizontalAdvance(panels[i]->text()) > panels[i]->contentsRect().width())
                    return false;
            return reach() >= bar->width() - 24;
        },
        30000));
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

} // namespace lumora::test

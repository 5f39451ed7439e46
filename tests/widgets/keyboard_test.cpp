/*
 * Tests how the track bar responds to arrow keys, page keys and the mouse wheel, and how the
 * editable drop-down combo matches typed or code-set text to its items. ThumbY and Wheel are
 * helpers: the first measures where the style draws the thumb, the second sends a single wheel
 * notch to the widget's centre. The track bar test checks the direction the drawn thumb moves, not
 * just the value, so an inverted or upside-down mapping would show.
 */
#include "widgets/TDropDownCombo.h"
#include "widgets/TTrackBar.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <functional>

#include <gtest/gtest.h>

using lumora::TDropDownCombo;
using lumora::TTrackBar;

namespace {

int ThumbY(TTrackBar& bar)
{
    // The style option is rebuilt from the bar's own state, so the result is the handle as the
    // style would paint it now.
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = bar.orientation();
    opt.minimum = bar.minimum();
    opt.maximum = bar.maximum();
    opt.sliderPosition = bar.sliderPosition();
    opt.sliderValue = bar.value();
    // As QSlider puts it: a vertical bar runs bottom-up unless its appearance is inverted.
    opt.upsideDown = bar.orientation() == Qt::Vertical ? !bar.invertedAppearance() : bar.invertedAppearance();
    return bar.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &bar).center().y();
}

void Wheel(QWidget& w, int delta)
{
    const QPointF at(w.width() / 2.0, w.height() / 2.0);
    // 120 is one standard wheel notch; a positive vertical angle delta means the wheel turned away
    // from the user.
    QWheelEvent e(at, w.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

} // namespace

TEST(TrackBarKeysTest, VerticalBarMovesItsThumbTheWayKeysAndWheelPoint)
{
    TTrackBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.SetPosition(50);
    bar.resize(30, 200);
    struct Step {
        const char* what;
        std::function<void()> act;
        int direction; // +1 down the screen, -1 up
    } steps[] = {
        {"Down", [&] { QTest::keyClick(&bar, Qt::Key_Down); }, +1},
        {"Up", [&] { QTest::keyClick(&bar, Qt::Key_Up); }, -1},
        {"PageDown", [&] { QTest::keyClick(&bar, Qt::Key_PageDown); }, +1},
        {"wheel towards the user", [&] { Wheel(bar, -120); }, +1},
        {"wheel away from the user", [&] { Wheel(bar, 120); }, -1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = ThumbY(bar);
        const int value = bar.Position();
        s.act();
        // Starting at 50 of 0..100, each step must change the value, so none of these steps may
        // hit the end of the range.
        EXPECT_NE(bar.Position(), value);
        // (a > b) - (a < b) gives -1, 0 or +1; an unmoved thumb gives 0 and fails every step.
        EXPECT_EQ((ThumbY(bar) > before) - (ThumbY(bar) < before), s.direction) << before << " -> " << ThumbY(bar);
    }
}

TEST(DropDownComboTest, TypedTextNeverBecomesAnItemAndNamesItsIndexOrNone)
{
    struct Case {
        const char* typed;
        int index;
    } cases[] = {{"Manual", -1}, {"High", 1}, {"Normalx", -1}, {"Realtime", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TDropDownCombo box;
        box.addItems({QStringLiteral("Normal"), QStringLiteral("High"), QStringLiteral("Realtime")});
        box.setCurrentIndex(0);
        // Selecting all the text first makes the typed keys replace "Normal" instead of appending
        // to it.
        box.lineEdit()->selectAll();
        QTest::keyClicks(box.lineEdit(), QString::fromLatin1(c.typed));
        EXPECT_EQ(box.currentIndex(), c.index) << "while typing";
        QTest::keyClick(box.lineEdit(), Qt::Key_Return);
        // Return must not insert the typed text as a new item, so the count stays 3.
        EXPECT_EQ(box.count(), 3);
        EXPECT_EQ(box.currentIndex(), c.index);
        EXPECT_EQ(box.currentText(), QString::fromLatin1(c.typed));
    }
}

TEST(DropDownComboTest, TextSetByCodeKeepsTheIndexTheCodeChose)
{
    TDropDownCombo box;
    box.addItems({QStringLiteral("常時"), QStringLiteral("モーション安定中は除く")});
    // The index is cleared before the text is set, so any match made by setEditText would show as
    // index 0.
    box.setCurrentIndex(-1);
    box.setEditText(QStringLiteral("常時"));
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(box.currentText(), QStringLiteral("常時"));
}

// The format chooser that a wave format's SelectFormat shows: cancelled, chosen
// and failing, driven through the dialog's own controls.
#include "deaudio/AudioErrors.h"
#include "deaudio/TdeWaveFormat.h"
#include "platform/acm/AcmTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/TFormatChooser.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace lumora {
namespace {

// Runs action on the chooser as soon as it is shown modally.
void WhenChooserShows(std::function<void(TFormatChooser*)> action)
{
    // The timer has no parent and deletes itself once it has acted. It polls because SelectFormat
    // blocks in the dialog's modal loop, and timer events delivered inside that loop are how the
    // test reaches the dialog.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* chooser = qobject_cast<TFormatChooser*>(QApplication::activeModalWidget());
        if (chooser == nullptr || !chooser->isVisible())
            return;
        // The timer is stopped before the action runs, so the action runs only once even when
        // clicking ends the modal loop.
        timer->stop();
        timer->deleteLater();
        action(chooser);
    });
    timer->start();
}

TdeWaveFormat Gsm22050()
{
    TdeWaveFormat f;
    const auto r = acm::test::FindFormat(0x31, 22050, 1);
    std::memcpy(f.WaveFormat(), r.data(), r.size());
    // Byte 300 is set after the copy; AChoiceReplacesTheFormat checks that it survives a choice.
    f.WaveFormat()[300] = 9; // a byte behind the format
    return f;
}

TEST(FormatChooser, CancelLeavesTheFormat)
{
    TdeWaveFormat f = Gsm22050();
    const TdeWaveFormat before(f);
    QString title, tag, format;
    WhenChooserShows([&](TFormatChooser* chooser) {
        title = chooser->windowTitle();
        tag = chooser->findChild<QComboBox*>("FormatTagCombo")->currentText();
        format = chooser->findChild<QComboBox*>("FormatCombo")->currentText();
        chooser->findChild<QPushButton*>("CancelButton")->click();
    });
    // The lambda runs inside this call, so title, tag and format are filled by the time it
    // returns; cancelling gives false.
    EXPECT_FALSE(f.SelectFormat("音声Codecの選択"));
    EXPECT_TRUE(f.Equals(before));
    // It started from the current format.
    EXPECT_EQ(title, QStringLiteral("音声Codecの選択"));
    EXPECT_EQ(tag, QStringLiteral("GSM 6.10"));
    EXPECT_TRUE(format.startsWith(QStringLiteral("22.050 kHz, モノラル"))) << format.toStdString();
}

TEST(FormatChooser, StartsOnTheCallersFormatOrTheFirstOfItsLayout)
{
    // A start format equal to a listed entry and one equal to none must both open on the same
    // entry.
    for (const bool listed : {true, false}) {
        auto start = acm::test::FindFormat(0x11, 44100, 2);
        if (!listed)
            start[12] ^= 0x40; // another block align: no listed format is equal
        TdeWaveFormat f;
        std::memcpy(f.WaveFormat(), start.data(), start.size());
        QString format;
        WhenChooserShows([&](TFormatChooser* chooser) {
            format = chooser->findChild<QComboBox*>("FormatCombo")->currentText();
            chooser->findChild<QPushButton*>("CancelButton")->click();
        });
        EXPECT_FALSE(f.SelectFormat(""));
        // listed is streamed so that a failure shows which case went wrong.
        EXPECT_TRUE(format.startsWith(QStringLiteral("44.100 kHz, 4 ビット, ステレオ"))) << listed << format.toStdString();
    }
}

TEST(FormatChooser, AChoiceReplacesTheFormat)
{
    TdeWaveFormat f = Gsm22050();
    WhenChooserShows([](TFormatChooser* chooser) {
        auto* tags = chooser->findChild<QComboBox*>("FormatTagCombo");
        // The tag is set first, and only then are FormatCombo's entries searched.
        tags->setCurrentIndex(tags->findText("IMA ADPCM"));
        auto* formats = chooser->findChild<QComboBox*>("FormatCombo");
        for (int i = 0; i < formats->count(); ++i)
            if (formats->itemText(i).startsWith(QStringLiteral("44.100 kHz, 4 ビット, ステレオ")))
                formats->setCurrentIndex(i);
        chooser->findChild<QPushButton*>("OKButton")->click();
    });
    // OK gives true and writes the chosen record into the format.
    EXPECT_TRUE(f.SelectFormat("入力形式の選択"));
    const auto ima = acm::test::FindFormat(0x11, 44100, 2);
    // Only the record's own bytes are compared here; byte 300 is checked on the next line.
    EXPECT_EQ(acm::test::Record(f.WaveFormat(), f.WaveFormat() + ima.size()), ima);
    EXPECT_EQ(f.WaveFormat()[300], 9); // bytes the chooser does not write stay
}

TEST(FormatChooser, AFailingChooserRaisesWithItsContext)
{
    // The replacement chooser fails with MMSYSERR_NOMEM and shows no dialog, so no
    // WhenChooserShows is needed.
    acm::SetFormatChooser([](acm::ACMFORMATCHOOSE&) -> MMRESULT { return MMSYSERR_NOMEM; });
    TdeWaveFormat f;
    const TdeWaveFormat before(f);
    try {
        f.SelectFormat("");
        // Reached only when SelectFormat returns instead of throwing.
        ADD_FAILURE();
    } catch (const EACMConversionError& e) {
        EXPECT_STREQ(e.what(), "Error selecting format.\r\nThe system is unable to allocate resources.");
    }
    EXPECT_TRUE(f.Equals(before));
    // Installs the chooser again, so later tests in this process do not keep the failing one set
    // above.
    InstallFormatChooser();
}

} // namespace
} // namespace lumora

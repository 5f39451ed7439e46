#include "common/DateTimeText.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Run also with LC_ALL set to ja_JP.UTF-8 and to C (see tests/CMakeLists.txt):
// the texts must not change with the locale.
TEST(DateTimeTextTest, FixedFormatsUnderAnyLocale)
{
    if (const char* all = std::getenv("LC_ALL"); all != nullptr && std::string(all) == "ja_JP.UTF-8") {
        ASSERT_EQ(QLocale::system().name(), QStringLiteral("ja_JP")) << "the locale did not take effect";
    }
    struct Case {
        QDateTime when;
        const char* date;
        const char* time;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 12), QTime(9, 5, 7)), "2026/12/12 9:05:07", "9:05:07"},
        {QDateTime(QDate(1999, 1, 2), QTime(23, 14, 43)), "1999/01/02 23:14:43", "23:14:43"},
        {QDateTime(QDate(2026, 6, 30), QTime(0, 0, 0)), "2026/06/30 0:00:00", "0:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lumora::DateTimeText(c.when).toStdString(), c.date);
        EXPECT_EQ(lumora::LongTimeText(c.when.time()).toStdString(), c.time);
    }
}

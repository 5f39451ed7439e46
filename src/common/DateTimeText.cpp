#include "common/DateTimeText.h"

#include <QLocale>

namespace lumora {

namespace {
// The C locale: digits and separators exactly as the format says.
const QLocale& Fixed()
{
    static const QLocale c = QLocale::c();
    return c;
}
} // namespace

QString LongTimeText(const QTime& time)
{
    return Fixed().toString(time, QStringLiteral("H:mm:ss"));
}

QString DateTimeText(const QDateTime& dateTime)
{
    return Fixed().toString(dateTime.date(), QStringLiteral("yyyy/MM/dd")) + QLatin1Char(' ') + LongTimeText(dateTime.time());
}

} // namespace lumora

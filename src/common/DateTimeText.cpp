#include "common/DateTimeText.h"

#include <QLocale>

namespace lumora {

QString LongTimeText(const QTime& time)
{
    // Qt's long format names the time zone ("t"); the operator's clock does not.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(time, format.trimmed());
}

QString DateTimeText(const QDateTime& dateTime)
{
    return QLocale::system().toString(dateTime.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + LongTimeText(dateTime.time());
}

} // namespace lumora

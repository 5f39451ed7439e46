#pragma once
// Times and dates as the operator's locale writes them: the long time format
// (without a time-zone name) and the "c" form (short date, a blank, long time).
#include <QDateTime>
#include <QString>

namespace lumora {
QString LongTimeText(const QTime& time);
QString DateTimeText(const QDateTime& dateTime);
} // namespace lumora

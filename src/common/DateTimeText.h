#pragma once
// Times and dates as the log and the picture's date stamp show them: the long
// time "H:mm:ss" and the "c" form (the short date "yyyy/MM/dd", a blank, the long
// time). Fixed formats, so the texts are the same under any locale.
#include <QDateTime>
#include <QString>

namespace lumora {
QString LongTimeText(const QTime& time);
QString DateTimeText(const QDateTime& dateTime);
} // namespace lumora

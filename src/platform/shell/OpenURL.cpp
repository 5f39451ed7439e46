/*
 * Hands a URL string to Qt's desktop services to open with the default handler.
 */
#include "platform/shell/OpenURL.h"

#include <QDesktopServices>
#include <QUrl>

namespace lumora::shell {

bool OpenURL(const std::string& url)
{
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

} // namespace lumora::shell

#include "widgets/HandlerGuard.h"

#include "widgets/TFormatChooser.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <exception>

namespace lumora {

namespace {
std::function<void(const QString&)>& ErrorSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

QString DescribeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unexpected error has occurred.");
    }
}

QString& TitleStore()
{
    static QString title;
    return title;
}
} // namespace

void SetApplicationTitle(const QString& title)
{
    TitleStore() = title;
}

QString ApplicationTitle()
{
    return TitleStore();
}

void SetErrorSinkForTesting(std::function<void(const QString&)> sink)
{
    ErrorSink() = std::move(sink);
}

void ShowErrorMessage(const QString& message)
{
    if (ErrorSink()) {
        ErrorSink()(message);
        return;
    }
    QWidget* parent = QApplication::activeWindow();
    QMessageBox::critical(parent, ApplicationTitle(), message);
}

bool RunGuarded(const std::function<void()>& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        ShowErrorMessage(DescribeCurrentException());
        return false;
    }
}

TLumoraApplication::TLumoraApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The program speaks Japanese whatever the locale: Qt's own dialogs and
    // standard buttons too, from Qt's translations (qt6-translations-l10n).
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    // The compression manager's format chooser is ours, shown in this program's windows.
    InstallFormatChooser();
}

bool TLumoraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowErrorMessage(DescribeCurrentException());
        return true;
    }
}

} // namespace lumora

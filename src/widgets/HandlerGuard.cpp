/*
 * Routes error messages to a modal box, a test sink or, during a begun program close, a list shown
 * once that close ends. Process-wide state lives in function-local statics: the sink, the closing
 * state and the title. TProgramClose arms the closing state for its lifetime; Begin starts one INI
 * update and the gathering of messages, and Finish commits the update and then shows each gathered
 * message. The application constructor installs Qt's Japanese translation, the format chooser and
 * a settings read-problem handler that queues its message to the event loop; the destructor
 * removes that handler.
 */
#include "widgets/HandlerGuard.h"

#include "common/IniFile.h"
#include "widgets/TFormatChooser.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

#include <exception>
#include <memory>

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
        // Rethrows the exception being handled, so this must only be called from inside a catch
        // block, as both callers do.
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unexpected error has occurred.");
    }
}

// The armed program close; UI thread only.
struct ClosingState {
    bool armed = false;
    bool begun = false;
    std::unique_ptr<TIniUpdate> update;
    QStringList messages;
};

ClosingState& Closing()
{
    static ClosingState state;
    return state;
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
    // While a close is begun, messages are gathered rather than shown, and a message already
    // gathered is not added again.
    if (ClosingState& closing = Closing(); closing.begun) {
        if (!closing.messages.contains(message))
            closing.messages << message;
        return;
    }
    if (ErrorSink()) {
        ErrorSink()(message);
        return;
    }
    // The box's parent is whatever window is active, which may be none.
    QWidget* parent = QApplication::activeWindow();
    QMessageBox::critical(parent, ApplicationTitle(), message);
}

void PostErrorMessage(const QString& message)
{
    // The message is captured by value because the box opens after the caller has returned.
    QMetaObject::invokeMethod(qApp, [message] { ShowErrorMessage(message); }, Qt::QueuedConnection);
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

TProgramClose::TProgramClose()
{
    Closing().armed = true;
}

TProgramClose::~TProgramClose()
{
    // A close still begun when the guard goes is finished before it is disarmed.
    Finish();
    Closing().armed = false;
}

void TProgramClose::Begin(const std::string& iniFileName)
{
    ClosingState& closing = Closing();
    // Only the first Begin of an armed close takes effect; later calls keep the update already
    // made.
    if (!closing.armed || closing.begun)
        return;
    closing.begun = true;
    closing.update = std::make_unique<TIniUpdate>(iniFileName);
}

void TProgramClose::Finish()
{
    ClosingState& closing = Closing();
    if (!closing.begun)
        return;
    // Commit runs while begun is still true, so an error it raises is gathered with the rest and
    // shown by the loop below.
    RunGuarded([&] { closing.update->Commit(); });
    closing.update.reset();
    closing.begun = false;
    // The list is taken and begun cleared first, so the messages below are shown rather than
    // gathered again.
    const QStringList messages = std::move(closing.messages);
    closing.messages.clear();
    for (const QString& message : messages)
        ShowErrorMessage(message);
}

TLumoraApplication::TLumoraApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The program speaks Japanese whatever the locale: Qt's own dialogs and
    // standard buttons too, from Qt's translations (qt6-translations-l10n).
    auto* translator = new QTranslator(this);
    // When the translation file cannot be loaded, no translator is installed and Qt's own texts
    // stay untranslated.
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
    // The compression manager's format chooser is ours, shown in this program's windows.
    InstallFormatChooser();
    // A settings file that could not be read is said once, in a box shown from
    // the event loop: the window comes up first, with the defaults.
    TIniFile::SetReadProblemHandler([this](const std::string& message) {
        QMetaObject::invokeMethod(
            this, [text = QString::fromStdString(message)] { ShowErrorMessage(text); }, Qt::QueuedConnection);
    });
}

TLumoraApplication::~TLumoraApplication()
{
    // The handler captures this, so it must not outlive the application object.
    TIniFile::SetReadProblemHandler(nullptr);
}

bool TLumoraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowErrorMessage(DescribeCurrentException());
        // After the message is shown, the event counts as handled.
        return true;
    }
}

} // namespace lumora

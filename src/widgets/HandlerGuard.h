#pragma once
// Every handler the platform calls (button, timer, device notice, frame) runs in
// this guard: an escaped exception ends the handler, its message is shown in a
// modal error box and the program goes on.
#include <QApplication>
#include <QString>

#include <functional>
#include <string>

namespace lumora {

// The application title ("Kiri's Lumora"): the caption of error boxes. Kept apart
// from Qt's display name, which Qt would append to every window caption.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Shows an error in a modal box (or hands it to the test sink when one is set).
void ShowErrorMessage(const QString& message);
// The same from the event loop, after the caller has returned: for errors met
// inside frame or sound processing, which must go on while the box is open.
void PostErrorMessage(const QString& message);

// The program's close, from the moment its main window accepts a close until its
// windows are freed. The program's runner arms one for its lifetime; Begin (from
// the main window's close, and from the runner once the loop has ended) starts
// it: settings written to the INI file from then on gather into one rewrite, and
// error messages gather too. Finish writes the file and shows each distinct
// message once, after the windows are gone, where no half-destroyed window can
// be a box's parent. Without an armed close (a window in a test) Begin does nothing.
class TProgramClose {
public:
    TProgramClose();
    ~TProgramClose();
    TProgramClose(const TProgramClose&) = delete;
    TProgramClose& operator=(const TProgramClose&) = delete;

    static void Begin(const std::string& iniFileName);
    void Finish();
};

// Tests replace the modal box with a sink that records the message.
void SetErrorSinkForTesting(std::function<void(const QString&)> sink);

// Runs fn; an exception that escapes it is reported through ShowErrorMessage.
// Returns false when fn raised.
bool RunGuarded(const std::function<void()>& fn);

// Wraps a handler for a signal connection: connect(b, &QPushButton::clicked, Guarded([this] { ... })).
template <typename F>
auto Guarded(F fn)
{
    return [fn = std::move(fn)](auto&&... args) { RunGuarded([&] { fn(args...); }); };
}

// The application object: it also catches what escapes an event handler so
// that the program goes on, as the guard does.
class TLumoraApplication : public QApplication {
public:
    TLumoraApplication(int& argc, char** argv);
    ~TLumoraApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace lumora

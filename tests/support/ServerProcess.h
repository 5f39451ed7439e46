#pragma once
// The whole server program under the test X server, set up to stream the whole
// desktop with every frame sent, for tests of what viewers get: without sound,
// or with the sound it captures from the given sound server source.
#include "support/PrivateDesktop.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>

#include <unistd.h>

namespace lumora::test {

// Runs a tool to its end (at most timeoutMs) and returns its trimmed output.
inline QString RunTool(const QString& program, const QStringList& args, int timeoutMs = 10000)
{
    return QString::fromUtf8(RunProgram(program, args, timeoutMs)).trimmed();
}

// The X server and xdotool that drive a whole program.
inline bool HaveDesktopTools()
{
    return HaveDisplay()
        && !RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v xdotool")}).isEmpty();
}

// The test X server's screen size (empty when xdotool cannot tell).
inline QSize DisplaySize()
{
    const QStringList screen = RunTool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).split(' ');
    return screen.size() == 2 ? QSize(screen[0].toInt(), screen[1].toInt()) : QSize();
}

class TScreenServerProcess {
public:
    // With an idle limit, the program is the server with that limit in place of
    // its own (tests/short_idle_server), else the server itself.
    TScreenServerProcess(const TempDir& dir, int port, const std::string& soundSource = {},
                         std::chrono::milliseconds idleLimit = std::chrono::milliseconds(0))
        : name_("e2e-" + std::to_string(::getpid()) + "-" + std::to_string(port) + ".ini"), dir_(dir.Path())
    {
        WriteWholeFile(dir.File(name_), "[Server]\nPort=" + std::to_string(port)
                                            + "\n[RadioGroup1]\nItemIndex=2\n[ScreenCaptureSource]\nItemIndex=0\n"
                                              "[SoundInclude]\nChecked="
                                            + (soundSource.empty() ? "0" : "1") + "\n");
        auto env = QProcessEnvironment::systemEnvironment();
        if (!soundSource.empty())
            env.insert(QStringLiteral("PULSE_SOURCE"), QString::fromStdString(soundSource));
        if (idleLimit.count() > 0)
            env.insert(QStringLiteral("LUMORA_TEST_IDLE_LIMIT_MS"), QString::number(idleLimit.count()));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(idleLimit.count() > 0 ? QStringLiteral(LUMORA_BINARY_DIR "/tests/short_idle_server")
                                             : QStringLiteral(LUMORA_BINARY_DIR "/bin/LumoraServer"),
                       {QString::fromStdString(dir.File(name_))});
        if (!process_.waitForStarted())
            return;
        // Its caption carries the INI file's name.
        window_ = TPrivateDesktop(TCurrentDisplay{}).WaitForWindow(QRegularExpression::escape(QString::fromStdString(name_)),
                                                                    process_);
    }
    ~TScreenServerProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    TScreenServerProcess(const TScreenServerProcess&) = delete;
    TScreenServerProcess& operator=(const TScreenServerProcess&) = delete;

    // The server's main window (empty when it did not appear).
    const QString& Window() const { return window_; }
    // The log the server writes beside its INI file when its window closes.
    std::string LogFile() const { return dir_ + "/" + name_.substr(0, name_.size() - 4) + ".log"; }
    std::string Output() { return process_.readAll().toStdString(); }
    qint64 Pid() const { return process_.processId(); }

    // Presses the distribute button with its Alt+E mnemonic.
    void StartStream()
    {
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window_});
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+e")});
    }

    // Closes the main window through the window manager; true when the program ended.
    bool Close()
    {
        RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window_});
        return process_.waitForFinished(20000);
    }

private:
    std::string name_;
    std::string dir_;
    QProcess process_;
    QString window_;
};

} // namespace lumora::test

#pragma once
// An X server with a screen of the test's chosen size and the window manager,
// of the test's own (so keyboard focus is the test's alone), and the tools that
// look at a program's windows from outside as a user meets them: the frame from
// xwininfo and _NET_FRAME_EXTENTS, the window manager's client list, keys and
// clicks from xdotool, closing through the window manager.
#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace lumora::test {

struct TWindowPlace {
    QRect client;      // the client area, in screen pixels
    QMargins extents;  // the frame around it (left, top, right, bottom)
    QRect Frame() const { return client.marginsAdded(extents); }
    bool operator==(const TWindowPlace&) const = default;
};

// Tag: the display the test already runs on, not one of its own.
struct TCurrentDisplay {};

class TPrivateDesktop {
public:
    explicit TPrivateDesktop(TCurrentDisplay) : env_(QProcessEnvironment::systemEnvironment()), ready_(true)
    {
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    explicit TPrivateDesktop(QSize screen) : screen_(screen)
    {
        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp")});
        if (!xvfb_.waitForStarted(30000)) {
            problem_ = "Xvfb did not start";
            return;
        }
        // A loaded machine (the suite runs its tests side by side) may take many
        // seconds to bring up a server and its window manager: both are waited
        // for, with limits that only a server or manager that is stuck reaches.
        const auto until = [](int s) { return std::chrono::steady_clock::now() + std::chrono::seconds(s); };
        QByteArray number;
        for (const auto end = until(60); !number.contains('\n') && xvfb_.state() == QProcess::Running
                                         && std::chrono::steady_clock::now() < end;) {
            xvfb_.waitForReadyRead(100);
            number += xvfb_.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            problem_ = "Xvfb named no display: " + xvfb_.readAllStandardError().toStdString();
            return;
        }
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("QT_QPA_PLATFORM")); // the test's own may run offscreen
        env_.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        openbox_.setProcessEnvironment(env_);
        QByteArray wmErrors;
        // The manager is started again when it exits, or when it sits for 20 s
        // without naming itself on the root window; three tries in all.
        for (int attempt = 1; attempt <= 3 && !ready_; ++attempt) {
            openbox_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            openbox_.waitForStarted(10000);
            for (const auto end = until(20); !ready_ && openbox_.state() == QProcess::Running
                                             && std::chrono::steady_clock::now() < end;) {
                ready_ = Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                             .contains(QStringLiteral("window id"));
                if (!ready_)
                    Sleep(50);
            }
            if (!ready_) {
                wmErrors += "[attempt " + QByteArray::number(attempt) + ": "
                          + (openbox_.state() == QProcess::Running ? "stalled" : "exited") + "] ";
                openbox_.kill();
                openbox_.waitForFinished(5000);
                wmErrors += openbox_.readAllStandardError();
            }
        }
        if (!ready_)
            problem_ = "openbox did not manage the display: " + wmErrors.toStdString();
    }
    ~TPrivateDesktop()
    {
        for (QProcess* p : {&openbox_, &xvfb_}) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    TPrivateDesktop(const TPrivateDesktop&) = delete;
    TPrivateDesktop& operator=(const TPrivateDesktop&) = delete;

    // Xvfb, openbox, the X tools and ffmpeg (its screen grabber) are installed.
    static bool ToolsInstalled()
    {
        QProcess p;
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                      QStringLiteral("for t in Xvfb openbox xdotool xwininfo xprop wmctrl ffmpeg; do command -v $t; done")});
        p.waitForFinished(5000);
        return p.readAllStandardOutput().count('\n') == 7;
    }

    bool Ready() const { return ready_; }
    const std::string& Problem() const { return problem_; }
    QSize Screen() const { return screen_; }
    const QProcessEnvironment& Environment() const { return env_; }

    // Runs an X tool on this display and returns its trimmed output.
    QString Tool(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        if (!p.waitForFinished(10000))
            p.kill();
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The first visible window whose name matches, waiting for it up to 30 s
    // while its program runs.
    QString WaitForWindow(const QString& namePattern, const QProcess& program) const
    {
        for (int i = 0; i < 300 && program.state() == QProcess::Running; ++i) {
            const QString id = Tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                QStringLiteral("--name"), namePattern})
                                   .section(QLatin1Char('\n'), 0, 0);
            if (!id.isEmpty())
                return id;
            Sleep(100);
        }
        return {};
    }

    // Where a framed window is, once the window manager has framed it and the
    // program has stopped moving it. A program keeps its window on the screen by
    // placing it once more when it first sees the real frame, some 50 ms of its
    // own time after the frame appears (and looks for it for about 2 s): the
    // place counts as settled when it has not changed for 3 s after the frame
    // appeared, longer than that even for a program slowed by a loaded machine.
    // Empty when that did not happen within 60 s. Between looks it pauses 150 ms
    // with the given call; a window of the test's own process needs one that
    // runs its event loop meanwhile.
    std::optional<TWindowPlace> SettledPlace(const QString& window, void (*pause)(int ms) = Sleep) const
    {
        using Clock = std::chrono::steady_clock;
        std::optional<TWindowPlace> last;
        Clock::time_point since;
        for (const auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
            const std::optional<TWindowPlace> now = Place(window);
            if (now != last)
                since = Clock::now();
            else if (now && Clock::now() - since >= std::chrono::seconds(3))
                return now;
            last = now;
            pause(150);
        }
        return std::nullopt;
    }

    std::optional<TWindowPlace> Place(const QString& window) const
    {
        const QString info = Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
        auto field = [&](const QString& label) {
            const int at = info.indexOf(label);
            return at < 0 ? 0 : info.mid(at + label.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
        };
        const QStringList e = Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")})
                                  .section(QLatin1Char('='), 1)
                                  .split(QLatin1Char(','));
        if (e.size() != 4 || !info.contains(QStringLiteral("IsViewable")))
            return std::nullopt;
        TWindowPlace place;
        place.client = QRect(field(QStringLiteral("Absolute upper-left X:")), field(QStringLiteral("Absolute upper-left Y:")),
                             field(QStringLiteral("Width:")), field(QStringLiteral("Height:")));
        place.extents = QMargins(e[0].trimmed().toInt(), e[2].trimmed().toInt(), e[1].trimmed().toInt(), e[3].trimmed().toInt());
        return place;
    }

    // Returns once the window manager has handled what was sent to it before
    // (keys included), false if it stopped answering. It handles its requests
    // in order, so a change of the number of desktops, seen on the root window,
    // comes after them.
    bool WindowManagerCaughtUp() const
    {
        for (const char* n : {"2", "1"}) {
            Tool(QStringLiteral("wmctrl"), {QStringLiteral("-n"), QString::fromLatin1(n)});
            const QString want = QStringLiteral("= ") + QString::fromLatin1(n);
            bool seen = false;
            for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 !seen && std::chrono::steady_clock::now() < end;) {
                seen = Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_NUMBER_OF_DESKTOPS")})
                           .endsWith(want);
                if (!seen)
                    Sleep(20);
            }
            if (!seen)
                return false;
        }
        return true;
    }

    // The window's state as the window manager keeps it (_NET_WM_STATE), e.g.
    // "_NET_WM_STATE_FULLSCREEN"; empty for a normal window.
    QString WindowState(const QString& window) const
    {
        return Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")})
            .section(QLatin1Char('='), 1)
            .trimmed();
    }

    // The pixels of a part of the screen as ffmpeg's X11 grabber reads them,
    // without the mouse arrow; a null picture when it could not.
    QImage Grab(const QRect& area) const
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral("ffmpeg"),
                {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                 QStringLiteral("-draw_mouse"), QStringLiteral("0"), QStringLiteral("-video_size"),
                 QStringLiteral("%1x%2").arg(area.width()).arg(area.height()), QStringLiteral("-i"),
                 QStringLiteral("%1+%2,%3").arg(env_.value(QStringLiteral("DISPLAY"))).arg(area.x()).arg(area.y()),
                 QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                 QStringLiteral("-vcodec"), QStringLiteral("png"), QStringLiteral("-")});
        if (!p.waitForFinished(30000))
            p.kill();
        p.waitForFinished();
        return QImage::fromData(p.readAllStandardOutput(), "PNG");
    }

    // Two clicks of the left button at a point of the screen, 60 ms apart.
    void DoubleClick(QPoint at) const
    {
        Tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                         QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
    }

    // The windows the window manager lists for task bars and window switchers.
    QString ClientList() const
    {
        return Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
    }

    static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    QSize screen_;
    QProcess xvfb_;
    QProcess openbox_;
    QProcessEnvironment env_;
    bool ready_ = false;
    std::string problem_;
};

// A user at the keyboard of a private desktop, keys and window activation by xdotool.
class TKeyboardUser {
public:
    explicit TKeyboardUser(const TPrivateDesktop& desk) : desk_(desk) {}

    // Keys in xdotool's names, one after the other.
    void Press(const QString& keys) const
    {
        desk_.Tool(QStringLiteral("xdotool"),
                   QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys.split(QLatin1Char(' ')));
    }
    void Type(const QString& text) const { desk_.Tool(QStringLiteral("xdotool"), {QStringLiteral("type"), text}); }

    QString Active() const { return desk_.Tool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}); }

    // Waits until the active window's name matches; returns its id (empty when
    // that did not happen in the time).
    QString WaitForActiveNamed(const QString& pattern) const
    {
        const QRegularExpression name(pattern);
        QString id;
        WaitUntil(
            [&] {
                id = Active();
                return !id.isEmpty()
                    && name.match(desk_.Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id})).hasMatch();
            },
            std::chrono::seconds(30));
        return name.match(desk_.Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id})).hasMatch() ? id
                                                                                                                   : QString();
    }

    bool WaitForActive(const QString& id) const
    {
        return WaitUntil([&] { return Active() == id; }, std::chrono::seconds(30));
    }

    // Gives a window the keyboard as a click on it would. Asked again while
    // another window has it: a program may still be handing the keyboard back
    // to the window a dialog came from.
    bool Activate(const QString& id) const
    {
        return WaitUntil(
            [&] {
                desk_.Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
                return Active() == id;
            },
            std::chrono::seconds(30));
    }

private:
    const TPrivateDesktop& desk_;
};

// Shows a window of the test's own process on the display the test runs on and
// returns its frame as xwininfo and the window manager's _NET_FRAME_EXTENTS tell
// it, once it has stopped moving (empty when it did not). The window's own
// event handling goes on while it waits.
inline QRect ShownFrameFromOutside(QWidget& w)
{
    const TPrivateDesktop display{TCurrentDisplay{}};
    w.show();
    const auto place = display.SettledPlace(QString::number(w.winId()), [](int ms) { QTest::qWait(ms); });
    return place ? place->Frame() : QRect();
}

// A test body's first step on a private desktop: skipped without the tools,
// failed when the desktop did not come up.
#define REQUIRE_DESKTOP(desk)                                                                            \
    if (!::lumora::test::TPrivateDesktop::ToolsInstalled())                                              \
        GTEST_SKIP() << "needs Xvfb, openbox, the X tools and ffmpeg";                                   \
    ASSERT_TRUE((desk).Ready()) << (desk).Problem()

// One run of a program on a private desktop, with its INI file as argument.
class TProgramRun {
public:
    TProgramRun(const TPrivateDesktop& desk, const char* program, const std::string& ini,
                const QProcessEnvironment* env = nullptr)
        : desk_(desk)
    {
        process_.setProcessEnvironment(env ? *env : desk.Environment());
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(LUMORA_BINARY_DIR "/bin/") + QString::fromLatin1(program),
                       {QString::fromStdString(ini)});
        const QString name = QString::fromStdString(ini).section(QLatin1Char('/'), -1);
        if (process_.waitForStarted(10000))
            window_ = desk.WaitForWindow(QRegularExpression::escape(name), process_);
    }
    ~TProgramRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    const QString& Window() const { return window_; }
    std::string Output() { return process_.readAll().toStdString(); }
    qint64 ProcessId() const { return process_.processId(); }

    // Closes the main window (or the one given, when it was made anew) through
    // the window manager, as its close button does; true when the program ended well.
    bool Close(const QString& window = {})
    {
        desk_.Tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window.isEmpty() ? window_ : window});
        return process_.waitForFinished(20000) && process_.exitStatus() == QProcess::NormalExit
            && process_.exitCode() == 0;
    }

private:
    const TPrivateDesktop& desk_;
    QProcess process_;
    QString window_;
};

} // namespace lumora::test

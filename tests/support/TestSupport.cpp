/*
 * Helpers the tests share. Scoped objects undo their work in their destructors: a temporary
 * folder, a tmpfs mounted on one, and a raised nice value. Other helpers run work in a forked
 * child that is killed part way, and collect output from ffprobe or another program. The rest read
 * and write whole files and drive the Qt event loop. SmallDisk holds a TempDir and mounts over its
 * path, so the folder exists before the mount and is removed only after the destructor has
 * detached it. ShownErrors is one process-wide list that the test main fills, so tests clear it
 * before they look.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

namespace lumora::test {

TempDir::TempDir()
{
    // mkdtemp rewrites the six X's in place in pattern's buffer, which is why data() is passed and
    // pattern afterwards holds the created path.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload does not throw, so a destructor that runs during unwinding cannot
    // end the program; a folder that cannot be removed is left behind.
    std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes);
    // errno is read straight away, before another call can change it.
    mounted_ = ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_)
        failure_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH detaches even while files are still open; the member TempDir is destroyed after
    // this body runs and then removes the folder.
    if (mounted_)
        ::umount2(dir_.Path().c_str(), MNT_DETACH);
}

std::int64_t RunChildUntilKilled(const std::function<void(int progressFd)>& work, std::int64_t until)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipeFd[0]);
        // If work ever returns, the child leaves with _exit, which skips the atexit handlers and
        // stdio buffers it inherited from the parent.
        work(pipeFd[1]);
        ::_exit(1);
    }
    ::close(pipeFd[1]);
    std::int64_t reported = 0, n = 0;
    // Each count is one raw 8-byte int64. A short read, end of file or error ends the loop, so a
    // child that never reaches until still yields its last count.
    while (reported < until && ::read(pipeFd[0], &n, sizeof n) == sizeof n)
        reported = n;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFd[0]);
    return reported;
}

std::map<std::string, std::string> ProbeVideo(const std::string& path, const std::string& entries)
{
    const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries
                            + " -of default=nw=1 '" + path + "' 2>/dev/null";
    std::map<std::string, std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        // On a line made only of newline characters, find_last_not_of gives npos, and npos + 1
        // wraps to 0, which erases the whole line.
        s.erase(s.find_last_not_of("\r\n") + 1);
        const auto eq = s.find('=');
        if (eq != std::string::npos)
            out[s.substr(0, eq)] = s.substr(eq + 1);
    }
    // A nonzero status from the shell or ffprobe turns whatever was read into an empty map.
    if (pclose(p) != 0)
        out.clear();
    return out;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

QStringList& ShownErrors()
{
    static QStringList errors;
    return errors;
}

QStringList ShownErrorsButDisconnection()
{
    QStringList errors = ShownErrors();
    // removeAll drops every copy of the message, and only the returned copy changes.
    errors.removeAll(QStringLiteral("Not connected."));
    return errors;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Linux keeps the nice value per thread: PRIO_PROCESS with 0 names the calling thread.
TRaisedPriority::TRaisedPriority() : old_(::getpriority(PRIO_PROCESS, 0))
{
    // A nice value below zero needs privilege; a failure is ignored, and old_ still holds the
    // value to put back.
    static_cast<void>(::setpriority(PRIO_PROCESS, 0, -10));
}

TRaisedPriority::~TRaisedPriority()
{
    static_cast<void>(::setpriority(PRIO_PROCESS, 0, old_));
}

void DeliverPostedEvents()
{
    // sendPostedEvents delivers the queued events first; processEvents then handles what is
    // pending after that, such as events those handlers posted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QByteArray RunProgram(const QString& program, const QStringList& arguments, int timeoutMs, int* exitCode)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        // After a time-out the process is killed and given up to five more seconds to finish.
        p.kill();
        p.waitForFinished(5000);
    }
    if (exitCode != nullptr)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

bool HaveDisplay()
{
    // Only the X11 platform plugin counts, so the offscreen platform that the test main picks when
    // DISPLAY is unset gives false.
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

} // namespace lumora::test

// Both programs closed through the window manager, as the title bar's close
// button closes them: a viewer waiting for a reply, an INI file that cannot be
// written, an INI file that is a symbolic link.
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using lumora::test::ReadWholeFile;
using lumora::test::RunTool;
using lumora::test::TempDir;
using lumora::test::WaitUntil;
using lumora::test::WriteWholeFile;

namespace {

// A program started with an INI file, its visible windows found by its process id.
class Program {
public:
    Program(const QString& name, const std::string& ini)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(LUMORA_BINARY_DIR "/bin/") + name, {QString::fromStdString(ini)});
        if (process_.waitForStarted())
            WaitUntil([&] { return !(main_ = Windows(QStringLiteral("Kiri's Lumora .* - \\[")).value(0)).isEmpty(); }, 30s);
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    const QString& MainWindow() const { return main_; }
    QStringList Windows(const QString& namePattern) const
    {
        const QString found = RunTool(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(process_.processId()), QStringLiteral("--name"), namePattern});
        // xdotool may print a warning of its own on standard output between the ids.
        static const QRegularExpression id(QStringLiteral("^[0-9]+$"));
        return found.split(QLatin1Char('\n')).filter(id);
    }
    // The close button's request, through the window manager.
    void Close() { RunTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), main_}); }
    bool Ended(std::chrono::milliseconds within)
    {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(int(within.count()));
    }
    int ExitCode() const { return process_.exitCode(); }
    std::string Output() { return process_.readAll().toStdString(); }

private:
    QProcess process_;
    QString main_;
};

// A server that answers the format request (GSM 6.10, 22050 Hz, mono) and then
// never answers the first poll.
class SilentServer {
public:
    SilentServer() : socket_(lumora::test::BindLoopback(1))
    {
        thread_ = std::thread([this] {
            const int fd = ::accept(socket_.fd, nullptr, nullptr);
            if (fd < 0)
                return;
            std::uint8_t header[8];
            if (::recv(fd, header, 8, MSG_WAITALL) == 8) {
                std::uint8_t format[8 + 512] = {1, 0, 0, 0, 0, 2, 0, 0};
                const std::uint8_t gsm[20] = {0x31, 0, 1, 0, 0x22, 0x56, 0, 0, 0x7E, 0x11, 0, 0, 0x41, 0, 0, 0, 2, 0, 0x40, 1};
                std::copy(std::begin(gsm), std::end(gsm), format + 8);
                if (::send(fd, format, sizeof format, MSG_NOSIGNAL) == ssize_t(sizeof format)
                    && ::recv(fd, header, 8, MSG_WAITALL) == 8)
                    polled_ = true;
            }
            while (!stop_)
                std::this_thread::sleep_for(20ms);
            ::close(fd);
        });
    }
    ~SilentServer()
    {
        stop_ = true;
        ::shutdown(socket_.fd, SHUT_RDWR);
        thread_.join();
        ::close(socket_.fd);
    }
    int Port() const { return socket_.port; }
    bool Polled() const { return polled_; }

private:
    lumora::test::LoopbackSocket socket_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> polled_{false};
    std::thread thread_;
};

#define REQUIRE_DESKTOP_TOOLS()                                                                                        \
    if (!lumora::test::HaveDesktopTools())                                                                             \
    GTEST_SKIP() << "needs the test X server, xdotool and wmctrl"

TEST(ClosingTest, ClosingTheViewerWhileAPollWaitsEndsTheProgramQuietly)
{
    REQUIRE_DESKTOP_TOOLS();
    TempDir dir;
    SilentServer server;
    Program viewer(QStringLiteral("LumoraClient"), dir.File("viewer.ini"));
    ASSERT_FALSE(viewer.MainWindow().isEmpty()) << viewer.Output();

    // The host box has the focus: type the server's address, then click Connect,
    // the toolbar's first button.
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), viewer.MainWindow()});
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("127.0.0.1:%1").arg(server.Port())});
    RunTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), viewer.MainWindow(),
                                        QStringLiteral("20"), QStringLiteral("12"), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(WaitUntil([&] { return server.Polled(); }, 10s)) << "the viewer never polled";

    viewer.Close();
    EXPECT_TRUE(viewer.Ended(30s)) << "still running; windows: "
                                   << viewer.Windows(QStringLiteral(".*")).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(viewer.ExitCode(), 0) << viewer.Output();
}

TEST(ClosingTest, AnUnwritableIniFileIsReportedOnceAndTheLogIsStillWritten)
{
    REQUIRE_DESKTOP_TOOLS();
    TempDir dir;
    const std::string ini = dir.File("readonly.ini");
    const std::string text = "[Server]\nPort=" + std::to_string(lumora::test::FreePort()) + "\n";
    WriteWholeFile(ini, text);
    ::chmod(ini.c_str(), 0444);
    Program server(QStringLiteral("LumoraServer"), ini);
    ASSERT_FALSE(server.MainWindow().isEmpty()) << server.Output();

    server.Close();
    // Every error box is answered; count them until the program has ended. A box
    // that a key reached before it could take the focus is still there on the
    // next pass: it is the same box, answered again, not a second one.
    QSet<QString> seen;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!server.Ended(100ms) && std::chrono::steady_clock::now() < until) {
        for (const QString& box : server.Windows(QStringLiteral("^Kiri's Lumora$"))) {
            seen.insert(box);
            RunTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), box});
            RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), box, QStringLiteral("Return")});
            WaitUntil([&] { return !server.Windows(QStringLiteral("^Kiri's Lumora$")).contains(box); }, 5s);
        }
    }
    EXPECT_TRUE(server.Ended(0ms)) << "the program did not end";
    EXPECT_EQ(seen.size(), 1);
    EXPECT_EQ(ReadWholeFile(ini), text);
    struct stat st {};
    EXPECT_EQ(::stat(dir.File("readonly.log").c_str(), &st), 0) << "the log is written all the same";
}

TEST(ClosingTest, AnIniFileThatIsALinkIsWrittenThroughTheLink)
{
    REQUIRE_DESKTOP_TOOLS();
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string start = "[View]\nZoomFilter=2\n\n[TCPClient]\nReadtimeout=750\n";
    const std::string plain = dir.File("plain.ini");
    const std::string target = dir.File("real/linked.ini");
    const std::string link = dir.File("linked.ini");
    WriteWholeFile(plain, start);
    WriteWholeFile(target, start);
    ASSERT_EQ(::symlink("real/linked.ini", link.c_str()), 0);

    for (const std::string& ini : {plain, link}) {
        Program viewer(QStringLiteral("LumoraClient"), ini);
        ASSERT_FALSE(viewer.MainWindow().isEmpty()) << viewer.Output();
        viewer.Close();
        ASSERT_TRUE(viewer.Ended(30s));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_NE(ReadWholeFile(target), start) << "the target was not written";
    EXPECT_EQ(ReadWholeFile(target), ReadWholeFile(plain));
}

} // namespace

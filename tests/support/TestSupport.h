#pragma once
// Small helpers shared by the tests.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstdint>
#include <map>
#include <string>

namespace lumora::test {

// A folder under /tmp removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A small file system of its own (tmpfs) mounted in a new temporary folder, to
// be filled up; unmounted at the end. Mounted() is false where mounting is not
// allowed (not root, no mount namespace): the test then skips.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return dir_.File(name); }
    const std::string& Failure() const { return failure_; }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string failure_;
};

// Runs work in a child process, which reports its progress by writing 64-bit
// counts to the descriptor it is given and goes on until it is killed. Once a
// count reaches `until` (or the child ends) the child is killed with SIGKILL, as a
// crash or power cut would end it; returns the last count read.
std::int64_t RunChildUntilKilled(const std::function<void(int progressFd)>& work, std::int64_t until);

std::string ReadWholeFile(const std::string& path);

// ffprobe's entries (comma-separated, as for -show_entries stream=...) of a
// video file's first video stream, frames counted by decoding them: key to
// value; empty when the file cannot be read.
std::map<std::string, std::string> ProbeVideo(const std::string& path, const std::string& entries);
void WriteWholeFile(const std::string& path, const std::string& text);

// Error messages that the handler guard would have shown in a box.
QStringList& ShownErrors();
// The same, less the viewer's "Not connected.": disconnecting while a poll waits
// for its reply says so, as it does for a user, and when that happens is the
// moment's, not the program's.
QStringList ShownErrorsButDisconnection();

// Runs the Qt event loop until pred holds or the time-out passes; returns pred().
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Delivers every event already posted to this thread's objects. After a worker
// thread was joined, whatever it posted has arrived once this returns: the way
// to check that something did NOT happen without waiting a guessed time.
void DeliverPostedEvents();

// Runs a program to its end (at most timeoutMs) and returns its standard output;
// exitCode gets -1 when it did not end normally.
QByteArray RunProgram(const QString& program, const QStringList& arguments, int timeoutMs = 30000, int* exitCode = nullptr);

// True when an X display is there (Xvfb under scripts/test).
bool HaveDisplay();

// For as long as it lives, the calling thread runs at a higher scheduling
// priority (nice -10), and so do the threads and programs it starts meanwhile:
// a test that measures the programs' timing then measures them, not the other
// tests and programs loading the machine. (The test sound server raises its own.)
// Without the right to raise it, nothing changes.
class TRaisedPriority {
public:
    TRaisedPriority();
    ~TRaisedPriority();
    TRaisedPriority(const TRaisedPriority&) = delete;
    TRaisedPriority& operator=(const TRaisedPriority&) = delete;

private:
    int old_;
};

// Sets an environment variable for one test and puts the old value back after it.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvOverride()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace lumora::test

#pragma once
// Small helpers shared by the tests.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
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

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);

// Error messages that the handler guard would have shown in a box.
QStringList& ShownErrors();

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

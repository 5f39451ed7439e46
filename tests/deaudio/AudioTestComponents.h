#pragma once
// Test pieces of the audio components: a source that pushes what it is given, a
// sink that logs what it receives, and the text of an expected error.
#include "deaudio/AudioErrors.h"
#include "deaudio/AudioFramework.h"
#include "deaudio/TdeWaveFormat.h"

#include <functional>
#include <string>
#include <vector>

namespace lumora::test {

// A source component: owns a subject helper and pushes what it is given.
class TestSource : public QObject, public IInterface {
public:
    explicit TestSource(QObject* owner = nullptr) : QObject(owner), Subject(new TdeAudioSubject(this, &Format)) {}
    void* QueryInterface(std::string_view iid) override
    {
        return iid == IdeAudioSubject::IID ? static_cast<IdeAudioSubject*>(Subject) : nullptr;
    }
    void Push(const void* data, std::int32_t size) { Subject->Notify(Subject, data, size); }
    TdeWaveFormat Format;
    TdeAudioSubject* Subject;
};

// A sink component that logs its name for every block it receives and may raise
// "observer failed" for the next block (RaiseOnce, logged as name!) or for every one.
class LogSink : public QObject, public IInterface {
public:
    LogSink(std::string name, std::vector<std::string>* log)
        : Name(std::move(name)), Log(log), Observer(new TdeAudioObserver(this))
    {
        Observer->Callback = [this](IdeAudioSubject*, const void*, std::int32_t) {
            Log->push_back(Name);
            if (RaiseOnce) {
                RaiseOnce = false;
                Log->back() += "!";
                throw EACMConversionError("observer failed");
            }
            if (Raise)
                throw EACMConversionError("observer failed");
        };
    }
    void* QueryInterface(std::string_view iid) override
    {
        return iid == IdeAudioObserver::IID ? static_cast<IdeAudioObserver*>(Observer) : nullptr;
    }
    std::string Name;
    std::vector<std::string>* Log;
    TdeAudioObserver* Observer;
    bool RaiseOnce = false;
    bool Raise = false;
};

// The message of the E that fn raises, or "no exception"; other exceptions pass.
template <class E>
std::string RaisedText(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace lumora::test

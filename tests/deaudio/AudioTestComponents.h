#pragma once
// A source component for tests: owns a subject helper and pushes what it is given.
#include "deaudio/AudioFramework.h"
#include "deaudio/TdeWaveFormat.h"

namespace lumora::test {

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

} // namespace lumora::test

#pragma once
// The push model of the audio components: a source hands every block it
// produces to its observers, a sink observes one source. Components reach each
// other only through IdeAudioSubject and IdeAudioObserver, answered by the
// helper objects TdeAudioSubject and TdeAudioObserver that a component owns.
//
// A component is a QObject (the owner frees what it owns; QObject::destroyed is
// the free notification) that also derives from IInterface to answer queries.
#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace lumora {

class TdeWaveFormat;
class IdeAudioSubject;
class IdeAudioObserver;

// Query by interface identifier. Interface references never own anything:
// components are owned and freed by their owners.
class IInterface {
public:
    // The interface with that identifier (cast to void*), or nullptr.
    virtual void* QueryInterface(std::string_view iid) = 0;

protected:
    ~IInterface() = default;
};

class IdeAudioSubject : public IInterface {
public:
    static constexpr std::string_view IID = "{BE271F37-AA0D-4718-AE4E-F5C46E34BF76}";
    virtual void Attach(IdeAudioObserver* Observer) = 0;
    virtual void Detach(IdeAudioObserver* Observer) = 0;
    // The format of the blocks this subject sends now.
    virtual TdeWaveFormat* GetFormat() = 0;

protected:
    ~IdeAudioSubject() = default;
};

class IdeAudioObserver : public IInterface {
public:
    static constexpr std::string_view IID = "{FF60D1E0-9D22-47BF-95AB-807DECADFF1D}";
    // One block of Size bytes in Subject->GetFormat(); Data is not kept after return.
    virtual void AudioReceived(IdeAudioSubject* Subject, const void* Data, std::int32_t Size) = 0;

protected:
    ~IdeAudioObserver() = default;
};

// The interface I of an interface reference or of a component, or nullptr.
template <class I>
I* Supports(IInterface* Obj)
{
    return Obj != nullptr ? static_cast<I*>(Obj->QueryInterface(I::IID)) : nullptr;
}
template <class I>
I* Supports(QObject* Component)
{
    return Supports<I>(dynamic_cast<IInterface*>(Component));
}

// Event types: bound callbacks that may be unset; a component fires one only when set.
using TBufferEvent = std::function<void(QObject* Sender, const void* AudioData, std::int32_t AudioDataSize)>;
using TAbortableBufferEvent
    = std::function<void(QObject* Sender, const void* AudioData, std::int32_t AudioDataSize, bool& Abort)>;
using TObserverErrorEvent = std::function<void(
    IdeAudioSubject* Sender, IdeAudioObserver* Observer, const std::exception& E, bool& RaiseException)>;
using THandledEvent = std::function<void(QObject* Sender, bool& Handled)>;
using TAudioDataCallback = std::function<void(IdeAudioSubject* Subject, const void* Data, std::int32_t Size)>;

// Keeps a source component's observers and pushes its blocks to them.
class TdeAudioSubject : public QObject, public IdeAudioSubject {
public:
    // Owner and Format must not be null. Format stays owned by the owner.
    TdeAudioSubject(QObject* Owner, TdeWaveFormat* Format);
    ~TdeAudioSubject() override;

    void Attach(IdeAudioObserver* Observer) override;
    void Detach(IdeAudioObserver* Observer) override;
    TdeWaveFormat* GetFormat() override { return Format; }
    void* QueryInterface(std::string_view iid) override;

    // Hands the block to every observer in attachment order; see the .cpp for
    // how changes of the list during the pass and raising observers are handled.
    void Notify(IdeAudioSubject* Subject, const void* Data, std::int32_t Size);

    QObject* OwnerComponent() const { return Owner; }
    std::vector<IdeAudioObserver*> Observers() const;

    bool RaiseOnError = true; // UI thread
    TObserverErrorEvent OnObserverError; // UI thread

private:
    IdeAudioObserver* ObserverAt(std::size_t i, std::size_t& count) const;

    QObject* Owner;
    TdeWaveFormat* Format;
    mutable std::mutex ListLock;
    std::vector<IdeAudioObserver*> ObserverList; // guarded by ListLock
};

// Links a sink component to the one source it observes.
class TdeAudioObserver : public QObject, public IdeAudioObserver {
public:
    explicit TdeAudioObserver(QObject* Owner);
    ~TdeAudioObserver() override;

    // Links to another source (nullptr unlinks); raises EACMError for the owner
    // itself or a component that is no audio subject, leaving the old link.
    void SetSubject(QObject* Value);
    QObject* Subject() const { return SubjectComponent; }

    void AudioReceived(IdeAudioSubject* Subject, const void* Data, std::int32_t Size) override;
    void* QueryInterface(std::string_view iid) override;

    QObject* OwnerComponent() const { return Owner; }

    TAudioDataCallback Callback; // UI thread

private:
    void Notification(QObject* AComponent);

    QObject* Owner;
    QObject* SubjectComponent = nullptr; // UI thread
};

} // namespace lumora

#include "deaudio/AudioFramework.h"

#include "deaudio/AudioErrors.h"

#include <algorithm>
#include <cassert>

namespace lumora {

// ---- TdeAudioSubject ----

TdeAudioSubject::TdeAudioSubject(QObject* Owner, TdeWaveFormat* Format) : QObject(Owner), Owner(Owner), Format(Format)
{
    assert(Owner != nullptr && Format != nullptr);
}

TdeAudioSubject::~TdeAudioSubject() = default;

void TdeAudioSubject::Attach(IdeAudioObserver* Observer)
{
    std::lock_guard lock(ListLock);
    ObserverList.push_back(Observer);
}

void TdeAudioSubject::Detach(IdeAudioObserver* Observer)
{
    std::lock_guard lock(ListLock);
    auto it = std::find(ObserverList.begin(), ObserverList.end(), Observer);
    if (it != ObserverList.end())
        ObserverList.erase(it);
}

std::vector<IdeAudioObserver*> TdeAudioSubject::Observers() const
{
    std::lock_guard lock(ListLock);
    return ObserverList;
}

void* TdeAudioSubject::QueryInterface(std::string_view iid)
{
    if (iid == IdeAudioSubject::IID)
        return static_cast<IdeAudioSubject*>(this);
    auto* owner = dynamic_cast<IInterface*>(Owner);
    return owner != nullptr ? owner->QueryInterface(iid) : nullptr;
}

IdeAudioObserver* TdeAudioSubject::ObserverAt(std::size_t i, std::size_t& count) const
{
    std::lock_guard lock(ListLock);
    count = ObserverList.size();
    return i < count ? ObserverList[i] : nullptr;
}

// The position moves on only when the observer just called still stands at it:
// an observer that detaches itself or an earlier one does not make the next one
// be skipped, and one attached during the pass is called in the same pass.
void TdeAudioSubject::Notify(IdeAudioSubject* Subject, const void* Data, std::int32_t Size)
{
    std::size_t i = 0;
    std::size_t count = 0;
    for (IdeAudioObserver* observer = ObserverAt(i, count); i < count; observer = ObserverAt(i, count)) {
        auto advance = [&] {
            std::size_t now = 0;
            if (ObserverAt(i, now) == observer && i < now)
                ++i;
        };
        try {
            observer->AudioReceived(Subject, Data, Size);
        } catch (const std::exception& e) {
            bool raise = RaiseOnError;
            if (OnObserverError)
                OnObserverError(this, observer, e, raise);
            advance();
            if (raise)
                throw;
            continue;
        }
        advance();
    }
}

// ---- TdeAudioObserver ----

TdeAudioObserver::TdeAudioObserver(QObject* Owner) : QObject(Owner), Owner(Owner)
{
    assert(Owner != nullptr);
}

TdeAudioObserver::~TdeAudioObserver()
{
    SetSubject(nullptr);
}

void TdeAudioObserver::SetSubject(QObject* Value)
{
    if (Value == Owner)
        throw EACMError(AudioConsts::SCannotObserveSelf);
    if (Value != nullptr && Supports<IdeAudioSubject>(Value) == nullptr)
        throw EACMError(AudioConsts::SNotAudioSubject);
    if (auto* old = Supports<IdeAudioSubject>(SubjectComponent))
        old->Detach(this);
    SubjectComponent = Value;
    if (Value != nullptr) {
        // Free notification: the link ends by itself when the source goes.
        connect(Value, &QObject::destroyed, this, &TdeAudioObserver::Notification, Qt::UniqueConnection);
        if (auto* subject = Supports<IdeAudioSubject>(Value))
            subject->Attach(this);
    }
}

void TdeAudioObserver::AudioReceived(IdeAudioSubject* Subject, const void* Data, std::int32_t Size)
{
    if (Callback)
        Callback(Subject, Data, Size);
}

void* TdeAudioObserver::QueryInterface(std::string_view iid)
{
    if (iid == IdeAudioObserver::IID)
        return static_cast<IdeAudioObserver*>(this);
    auto* owner = dynamic_cast<IInterface*>(Owner);
    return owner != nullptr ? owner->QueryInterface(iid) : nullptr;
}

// The dying source's own parts are gone by the time QObject reports its
// destruction, and its observer list with them: only the link is dropped.
void TdeAudioObserver::Notification(QObject* AComponent)
{
    if (AComponent == SubjectComponent)
        SubjectComponent = nullptr;
}

} // namespace lumora

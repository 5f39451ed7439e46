// The subject/observer helpers, the errors and CheckMMResult.
#include "deaudio/AudioErrors.h"
#include "deaudio/AudioFramework.h"
#include "deaudio/TdeWaveFormat.h"
#include "AudioTestComponents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lumora {
namespace {

// A source that pushes an int as its block.
struct Source : test::TestSource {
    // The int is passed by the address of Push's own parameter, so observers can read it only
    // during the pass.
    void Push(int tag) { TestSource::Push(&tag, sizeof tag); }
};

// A sink component: owns an observer helper and records what it receives.
class Sink : public QObject, public IInterface {
public:
    // The observer helper gets the sink as its owner; QueryInterface hands it out, and its
    // callback reaches the sink's fields through this.
    Sink(std::string name, std::string* log, QObject* owner = nullptr)
        : QObject(owner), Name(std::move(name)), Log(log), Observer(new TdeAudioObserver(this))
    {
        // Logs the name and the int carried by the block, then runs Action, which tests use to
        // detach, attach or throw in the middle of a pass.
        Observer->Callback = [this](IdeAudioSubject* subject, const void* data, std::int32_t) {
            LastSubject = subject;
            *Log += Name + std::to_string(*static_cast<const int*>(data)) + " ";
            if (Action)
                Action();
        };
    }
    void* QueryInterface(std::string_view iid) override
    {
        // Only the observer interface is answered; any other id gives null.
        return iid == IdeAudioObserver::IID ? static_cast<IdeAudioObserver*>(Observer) : nullptr;
    }
    std::string Name;
    std::string* Log;
    TdeAudioObserver* Observer;
    IdeAudioSubject* LastSubject = nullptr;
    std::function<void()> Action;
};

// Every sink made by Make observes the same source, attached in creation order.
struct Chain : ::testing::Test {
    Source source;
    std::string log;
    std::unique_ptr<Sink> Make(const std::string& name)
    {
        auto sink = std::make_unique<Sink>(name, &log);
        sink->Observer->SetSubject(&source);
        return sink;
    }
};

TEST_F(Chain, EmptySubjectAndPlainPass)
{
    // With no observers, a push does nothing and raises nothing.
    source.Push(0);
    EXPECT_EQ(log, "");
    auto a = Make("A"), b = Make("B");
    source.Push(1);
    // Observers receive the block in attach order.
    EXPECT_EQ(log, "A1 B1 ");
    // The subject handed over is the one the source passes; through it the
    // observer reaches the source's format.
    EXPECT_EQ(a->LastSubject->GetFormat(), &source.Format);
}

TEST_F(Chain, ObserverDetachingItselfDoesNotSkipTheNext)
{
    auto a = Make("A"), b = Make("B"), c = Make("C");
    // B detaches itself inside its callback. C must still get block 1, and block 2 must skip B.
    b->Action = [&] { b->Observer->SetSubject(nullptr); };
    source.Push(1);
    EXPECT_EQ(log, "A1 B1 C1 ");
    log.clear();
    source.Push(2);
    EXPECT_EQ(log, "A2 C2 ");
}

TEST_F(Chain, ObserverDetachingAnEarlierOneDoesNotSkipTheNext)
{
    auto a = Make("A"), b = Make("B"), c = Make("C");
    // Detaching an observer earlier in the list shifts the list under the pass, yet C must still
    // be reached.
    b->Action = [&] { a->Observer->SetSubject(nullptr); };
    source.Push(1);
    EXPECT_EQ(log, "A1 B1 C1 ");
}

TEST_F(Chain, ObserverAttachedDuringThePassGetsTheSameBlock)
{
    auto a = Make("A"), b = Make("B");
    std::unique_ptr<Sink> d;
    // D is attached during A's callback and gets the same block at the end of the list, after B.
    // The check keeps it to a single D.
    a->Action = [&] {
        if (!d)
            d = Make("D");
    };
    source.Push(1);
    EXPECT_EQ(log, "A1 B1 D1 ");
}

TEST_F(Chain, RaisingObserverWithoutHandlerStopsThePass)
{
    auto a = Make("A"), b = Make("B"), c = Make("C");
    // With no OnObserverError handler, the exception leaves Push, C is not reached, and no
    // observer is removed from the list.
    b->Action = [] { throw EACMError("boom"); };
    EXPECT_THROW(source.Push(1), EACMError);
    EXPECT_EQ(log, "A1 B1 ");
    EXPECT_EQ(source.Subject->Observers().size(), 3u);
}

TEST_F(Chain, HandlerDecidesWhetherTheErrorGoesOn)
{
    auto a = Make("A"), b = Make("B"), c = Make("C");
    b->Action = [] { throw EACMConversionError("boom"); };
    IdeAudioObserver* reported = nullptr;
    IdeAudioSubject* sender = nullptr;
    std::string text;
    bool keepRaising = false;
    // The handler gets the subject, the failing observer and the exception. raise starts true, and
    // its value on return decides the outcome: false goes on to C, true rethrows after B.
    source.Subject->OnObserverError
        = [&](IdeAudioSubject* s, IdeAudioObserver* o, const std::exception& e, bool& raise) {
              EXPECT_TRUE(raise); // starts as RaiseOnError
              sender = s;
              reported = o;
              text = e.what();
              raise = keepRaising;
          };
    source.Push(1);
    EXPECT_EQ(log, "A1 B1 C1 ");
    EXPECT_EQ(reported, static_cast<IdeAudioObserver*>(b->Observer));
    EXPECT_EQ(sender, static_cast<IdeAudioSubject*>(source.Subject));
    EXPECT_EQ(text, "boom");

    log.clear();
    keepRaising = true;
    EXPECT_THROW(source.Push(2), EACMConversionError);
    EXPECT_EQ(log, "A2 B2 ");
}

TEST_F(Chain, ExceptionsOutsideTheFamilyPassUnreported)
{
    auto a = Make("A");
    // An int is not a std::exception, so the handler is never called and the int propagates out of
    // Push unchanged.
    a->Action = [] { throw 42; };
    bool called = false;
    source.Subject->OnObserverError = [&](auto*, auto*, const std::exception&, bool& raise) {
        called = true;
        raise = false;
    };
    EXPECT_THROW(source.Push(1), int);
    EXPECT_FALSE(called);
}

TEST_F(Chain, SetSubjectRefusesAndKeepsTheOldLink)
{
    auto a = Make("A");
    QObject plain;
    // Both refusals raise and keep the earlier link, so A still receives from the source.
    EXPECT_EQ(test::RaisedText<EACMError>([&] { a->Observer->SetSubject(a.get()); }), "Component cannot observe itself.");
    EXPECT_EQ(test::RaisedText<EACMError>([&] { a->Observer->SetSubject(&plain); }),
        "The selected component is not an audio subject.");
    EXPECT_EQ(a->Observer->Subject(), &source);
    source.Push(1);
    EXPECT_EQ(log, "A1 ");
}

TEST_F(Chain, SettingTheSameSubjectMovesTheObserverToTheEnd)
{
    auto a = Make("A"), b = Make("B");
    // Setting the same subject again detaches and reattaches A. It moves behind B, and the count
    // stays 2.
    a->Observer->SetSubject(&source);
    source.Push(1);
    EXPECT_EQ(log, "B1 A1 ");
    EXPECT_EQ(source.Subject->Observers().size(), 2u);
}

TEST_F(Chain, DestroyedSourceUnlinksItsSinksAndDestroyedSinkDetaches)
{
    auto other = std::make_unique<Source>();
    auto a = Make("A"), b = Make("B");
    a->Observer->SetSubject(other.get());
    b->Observer->SetSubject(other.get());
    // Destroying the source clears the subject of each observer linked to it.
    other.reset();
    EXPECT_EQ(a->Observer->Subject(), nullptr);
    EXPECT_EQ(b->Observer->Subject(), nullptr);
    // A destroyed sink leaves its source's list.
    auto c = Make("C");
    EXPECT_EQ(source.Subject->Observers().size(), 1u);
    // A destroyed sink detaches itself, so the next push reaches no one.
    c.reset();
    EXPECT_TRUE(source.Subject->Observers().empty());
    source.Push(1);
    EXPECT_EQ(log, "");
}

TEST(Helpers, QueriesReachTheOwnersInterfaces)
{
    // A component that is both: each helper answers for the other through the owner.
    struct Both : QObject, IInterface {
        TdeWaveFormat format;
        // Both helpers are created with the component as owner. Supports asked of one helper goes
        // through the owner's QueryInterface to find the other.
        TdeAudioSubject* subject = new TdeAudioSubject(this, &format);
        TdeAudioObserver* observer = new TdeAudioObserver(this);
        void* QueryInterface(std::string_view iid) override
        {
            if (iid == IdeAudioSubject::IID)
                return static_cast<IdeAudioSubject*>(subject);
            if (iid == IdeAudioObserver::IID)
                return static_cast<IdeAudioObserver*>(observer);
            return nullptr;
        }
    } both;
    EXPECT_EQ(Supports<IdeAudioObserver>(static_cast<IdeAudioSubject*>(both.subject)),
        static_cast<IdeAudioObserver*>(both.observer));
    EXPECT_EQ(Supports<IdeAudioSubject>(static_cast<IdeAudioObserver*>(both.observer)),
        static_cast<IdeAudioSubject*>(both.subject));
    EXPECT_EQ(Supports<IdeAudioSubject>(static_cast<QObject*>(&both)), static_cast<IdeAudioSubject*>(both.subject));
    EXPECT_EQ(both.subject->parent(), &both); // owned by the component
}

TEST(CheckMMResult, Texts)
{
    // Code 0 raises nothing, whatever the context.
    EXPECT_NO_THROW(CheckMMResult<EACMError>(0, "context"));
    auto message = [](MMRESULT code, const std::string& context) {
        return test::RaisedText<EACMAudioInError>([&] { CheckMMResult<EACMAudioInError>(code, context); });
    };
    // An empty context gives the code's text alone; otherwise the text is the context, a CRLF, and
    // the code's text.
    EXPECT_EQ(message(2, ""), "Bad device ID.");
    EXPECT_EQ(message(2, "Error opening audio device for input."),
        "Error opening audio device for input.\r\nBad device ID.");
    // A code with no text of its own falls back to a generic message that carries the number.
    EXPECT_EQ(message(515, ""), "An unexpected error has occurred (code #515).");
    // Codes 34 and 514 map to the same text.
    EXPECT_EQ(message(34, ""), message(514, ""));
    EXPECT_EQ(message(32, "X"), "X\r\nThe selected audio format is not supported on this machine.");
    // The class named by the caller is raised, and it is one of the family.
    EXPECT_THROW(CheckMMResult<EACMConversionError>(512), EACMError);
}

} // namespace
} // namespace lumora

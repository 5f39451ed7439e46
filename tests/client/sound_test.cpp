// The viewer's real sound road: GSM replies through the converter to the wave
// output of the test sound server.
#include "client/ViewerFixture.h"
#include "common/Streams.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/deAudioOut.h"
#include "support/Signal.h"
#include "support/SoundServer.h"

#include <numeric>

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::test;

namespace {

TdeWaveFormat FormatOf(const std::vector<std::uint8_t>& payload)
{
    TdeWaveFormat f;
    TMemoryStream s;
    s.WriteBuffer(payload.data(), std::int64_t(payload.size()));
    s.Seek(0, TSeekOrigin::Beginning);
    f.ReadData(s);
    return f;
}

TdeWaveFormat Pcm22050()
{
    TdeWaveFormat f;
    f.SetPcm(22050, 1, 16);
    return f;
}

// seconds of a 440 Hz tone compressed as the server sends it (whole GSM blocks).
std::vector<std::uint8_t> GsmTone(double seconds)
{
    TdeAudioConvertor encoder;
    encoder.SetFormatIn(Pcm22050());
    encoder.SetFormatOut(FormatOf(DefaultFormatPayload()));
    encoder.Open();
    std::vector<std::uint8_t> out;
    encoder.OnAudioConverted = [&](QObject*, const void* data, std::int32_t size, bool&) {
        auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + size);
    };
    const auto pcm = Bytes(Tone(440, 22050, std::size_t(seconds * 22050)));
    encoder.Convert(pcm.data(), std::int32_t(pcm.size()));
    return out;
}

class ViewerSoundTest : public ViewerTest {
protected:
    // The window with its real sound road (Open put a recording one in place).
    TDeviceSound* RealSound()
    {
        auto real = std::make_unique<TDeviceSound>();
        TDeviceSound* p = real.get();
        form->Sound = std::move(real);
        return p;
    }
};

} // namespace

// A reply holding seconds goes through the converter in pieces; of it the
// viewer converts and plays what can still play in time, the newest sound.
TEST_F(ViewerSoundTest, AThreeSecondReplyAfterSmallOnesPlaysItsNewestSound)
{
    REQUIRE_SOUND_SERVER();
    const auto small = GsmTone(9 * 320 / 22050.0);   // one server block: 9 codec blocks
    const auto stall = GsmTone(3.0);                  // what queues up during a stall
    ASSERT_EQ(small.size(), 585u);
    ASSERT_GT(stall.size(), 13000u);
    FakeServer server([&](const FakeRequest& r, int index) {
        if (index == 0)
            return FakeServer::Default(r);
        if (index <= 3)
            return FakeReply::Of(packet::SoundReply(std::uint32_t(small.size())), small);
        if (index == 4)
            return FakeReply::Of(packet::SoundReply(std::uint32_t(stall.size())), stall);
        return FakeReply::Of(packet::EmptyReply());
    });
    Open(server.Port());
    TDeviceSound* sound = RealSound();
    std::size_t played = 0;
    std::vector<std::int16_t> samples;
    sound->deAudioOut()->OnAudioPlayed = [&](QObject*, const void* data, std::int32_t size) {
        played += std::size_t(size);
        auto* p = static_cast<const std::int16_t*>(data);
        samples.insert(samples.end(), p, p + size / 2);
    };
    QStringList panel3;
    QObject::connect(form.get(), &TForm1::StatusTextChanged, [&](int index, const QString& text) {
        if (index == 3)
            panel3 << text;
    });
    Click();
    ASSERT_TRUE(WaitUntil([&] { return form->Session->SoundOn() || !ShownErrors().isEmpty(); }));
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    // Most of a playout buffer's worth is played, not one slice of the reply.
    const std::size_t expected = sound->Playout().UsefulFrames() * 2 * 9 / 10;
    EXPECT_TRUE(WaitUntil([&] { return played >= expected * 97 / 100; }, 20s)) << played << " of " << expected;
    EXPECT_FALSE(panel3.contains("Audio is too large to fit into conversion buffer"));
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    EXPECT_NEAR(Frequency(std::vector<double>(samples.begin() + 4410, samples.end()), 44100), 440, 3);
    EXPECT_EQ(form->StatusText(2), QStringLiteral("Audio:%1").arg(stall.size()));
    EXPECT_GT(sound->Playout().DroppedFrames(), 0u);
}

// A sound reply is bounded by the format's bytes per second: four seconds of
// GSM at 22050 Hz (4478 bytes a second) and two blocks.
TEST_F(ViewerSoundTest, ASoundReplyLargerThanItsFormatAllowsIsRefused)
{
    REQUIRE_SOUND_SERVER();
    const std::uint32_t bound = 4 * 4478 + 2 * 65;
    for (const std::uint32_t size : {bound, bound + 1}) {
        SCOPED_TRACE(size);
        ShownErrors().clear();
        FakeServer server([&](const FakeRequest& r, int index) {
            if (index == 0)
                return FakeServer::Default(r);
            if (index == 1)
                return FakeReply::Of(packet::SoundReply(size), std::vector<std::uint8_t>(size, 0));
            return FakeReply::Of(packet::EmptyReply());
        });
        Open(server.Port());
        TDeviceSound* sound = RealSound();
        Click();
        ASSERT_TRUE(WaitUntil([&] { return Polls(server).size() >= 2 || !ShownErrors().isEmpty(); }));
        EXPECT_EQ(sound->MaxPlaySize(), bound);
        if (size == bound) {
            EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
            EXPECT_TRUE(form->TCPClient.Connected());
        } else {
            EXPECT_TRUE(ShownErrors().value(0).contains(QStringLiteral("more than the %1 bytes").arg(bound)))
                << ShownErrors().join("\n").toStdString();
            EXPECT_FALSE(form->TCPClient.Connected());
        }
        form.reset();
    }
}

TEST_F(ViewerSoundTest, AFormatReplyOnALaterConnectionRebuildsTheChain)
{
    REQUIRE_SOUND_SERVER();
    FakeServer server([&](const FakeRequest& r, int) {
        if (r.Kind() == packet::KindFormat && r.connection == 2) {
            std::vector<std::uint8_t> pcm(512, 0);
            const TdeWaveFormat f = Pcm22050();
            std::copy(f.WaveFormat(), f.WaveFormat() + 18, pcm.begin());
            return FakeReply::Of(packet::FormatReply(), pcm);
        }
        return FakeServer::Default(r);
    });
    Open(server.Port());
    TDeviceSound* sound = RealSound();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return form->Session->SoundOn() || !ShownErrors().isEmpty(); }));
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    EXPECT_EQ(sound->PlayConvert()->Chain().front()->FormatTag(), 0x31);
    Click();
    Click();
    ASSERT_TRUE(WaitUntil([&] { return form->Session->SoundOn() || !ShownErrors().isEmpty(); }));
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    EXPECT_EQ(sound->PlayConvert()->Chain().front()->FormatTag(), 1);
    EXPECT_EQ(sound->PlayConvert()->Chain().back()->SamplesPerSec(), 44100u);
    EXPECT_TRUE(sound->deAudioOut()->Active());
}

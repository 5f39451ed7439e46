// The conversion chain: routes, buffer rules, the pass through the stages,
// states, and following the source's format.
#include "deaudio/AudioErrors.h"
#include "deaudio/FpuGuard.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/deAudioControlSource.h"

#include "AudioTestComponents.h"
#include "platform/acm/AcmTestSupport.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <xmmintrin.h>

namespace lumora {
namespace {

using acm::test::FindFormat;
using acm::test::Pcm;
using acm::test::Record;

TdeWaveFormat Fmt(const Record& r)
{
    TdeWaveFormat f;
    std::memcpy(f.WaveFormat(), r.data(), r.size());
    return f;
}

std::string Message(const std::function<void()>& fn)
{
    return test::RaisedText<EACMConversionError>(fn);
}

// 1/8 s of 22050 Hz 16-bit mono, as the wave input hands it over.
constexpr std::int32_t EighthSecond = 2756 * 2;

TEST(Convertor, PcmToGsmGivesWholeBlocksAndTheToneComesBack)
{
    TdeAudioConvertor encoder, decoder;
    encoder.SetFormatIn(Fmt(Pcm(22050, 1, 16)));
    encoder.SetFormatOut(Fmt(FindFormat(0x31, 22050, 1)));
    decoder.SetFormatIn(encoder.FormatOut());
    decoder.SetFormatOut(encoder.FormatIn());
    encoder.Open();
    decoder.Open();
    std::vector<std::uint8_t> decoded;
    decoder.OnAudioConverted = [&](QObject* sender, const void* data, std::int32_t size, bool&) {
        EXPECT_EQ(sender, &decoder);
        auto* p = static_cast<const std::uint8_t*>(data);
        decoded.insert(decoded.end(), p, p + size);
    };
    int events = 0;
    encoder.OnAudioConverted = [&](QObject*, const void* data, std::int32_t size, bool&) {
        ++events;
        EXPECT_EQ(size % 65, 0);
        EXPECT_EQ(data, encoder.OutputData());
        decoder.Convert(data, size);
    };
    const auto tone = test::Bytes(test::Tone(440, 22050, 22050 * 2));
    for (std::size_t pos = 0; pos + EighthSecond <= tone.size(); pos += EighthSecond)
        encoder.Convert(tone.data() + pos, EighthSecond);
    EXPECT_EQ(events, 16);
    const auto s = test::Channel(decoded, 1, 0);
    EXPECT_NEAR(test::Frequency(s, 22050), 440, 2);
    EXPECT_GT(test::SnrDb(s, 440, 22050), 22);
}

TEST(Convertor, ChainShapes)
{
    const Record pcm22 = Pcm(22050, 1, 16), gsm = FindFormat(0x31, 22050, 1);
    struct Case {
        const char* name;
        Record in, out;
        std::vector<Record> middle; // the PCM formats between (first 18 bytes)
    };
    const Case cases[] = {
        {"direct", pcm22, gsm, {}},
        {"through P1", gsm, Pcm(44100, 2, 16), {pcm22}},
        {"through P1 and P2", gsm, FindFormat(0x11, 44100, 2), {pcm22, Pcm(44100, 2, 16)}},
        {"P1 equal to FormatIn left out", Pcm(8000, 1, 16), gsm, {pcm22}},
        {"equal PCM formats not short-cut", pcm22, pcm22, {}},
        {"equal codec formats decode and encode", gsm, gsm, {pcm22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TdeAudioConvertor conv;
        conv.SetFormatIn(Fmt(c.in));
        conv.SetFormatOut(Fmt(c.out));
        conv.Open();
        const auto& chain = conv.Chain();
        ASSERT_EQ(chain.size(), c.middle.size() + 2);
        EXPECT_TRUE(chain.front()->Equals(conv.FormatIn()));
        EXPECT_TRUE(chain.back()->Equals(conv.FormatOut()));
        for (std::size_t i = 0; i < c.middle.size(); ++i)
            EXPECT_EQ(Record(chain[i + 1]->WaveFormat(), chain[i + 1]->WaveFormat() + 18), c.middle[i]) << i;
        ASSERT_EQ(conv.Stages().size(), chain.size() - 1);
        for (std::size_t i = 0; i < conv.Stages().size(); ++i) {
            EXPECT_TRUE(conv.Stages()[i]->SourceFormat().Equals(*chain[i]));
            EXPECT_TRUE(conv.Stages()[i]->DestFormat().Equals(*chain[i + 1]));
            EXPECT_TRUE(conv.Stages()[i]->Active());
        }
        conv.Close();
        EXPECT_TRUE(conv.Chain().empty());
    }
}

TEST(Convertor, NoRouteAndUndecodableFormats)
{
    TdeAudioConvertor conv;
    conv.SetFormatIn(Fmt(Pcm(22050, 1, 16)));
    // An MS ADPCM format with its own coefficients decodes, but cannot be encoded.
    Record custom = FindFormat(0x02, 22050, 1);
    custom[24] = 0x10;
    conv.SetFormatOut(Fmt(custom));
    EXPECT_EQ(Message([&] { conv.Open(); }), "Conversion not possible.");
    EXPECT_FALSE(conv.Active());
    conv.SetFormatIn(Fmt(custom));
    conv.SetFormatOut(Fmt(Pcm(44100, 2, 16)));
    EXPECT_NO_THROW(conv.Open());
    conv.Close();

    // A tag nobody decodes: the suggestion's own text.
    Record unknown = Pcm(22050, 1, 16);
    unknown[0] = 0x55;
    conv.SetFormatIn(Fmt(unknown));
    EXPECT_EQ(Message([&] { conv.Open(); }), "The requested operation cannot be performed.");
    EXPECT_FALSE(conv.Active());
}

TEST(Convertor, SuggestPcmForAndConversionPossible)
{
    TdeWaveFormat gsm = Fmt(FindFormat(0x31, 22050, 1));
    gsm.WaveFormat()[300] = 7; // a byte far behind the format travels along
    TdeWaveFormat f;
    f.SuggestPcmFor(gsm);
    EXPECT_EQ(Record(f.WaveFormat(), f.WaveFormat() + 18), Pcm(22050, 1, 16));
    EXPECT_EQ(f.WaveFormat()[18], 0x40); // the suggestion wrote no further than its record
    EXPECT_EQ(f.WaveFormat()[300], 7);
    EXPECT_TRUE(ConversionPossible(gsm, f, false));
    EXPECT_FALSE(ConversionPossible(gsm, Fmt(Pcm(44100, 1, 16)), true));

    Record unknown = Pcm(22050, 1, 16);
    unknown[0] = 0x55;
    const TdeWaveFormat before(f);
    EXPECT_EQ(Message([&] { f.SuggestPcmFor(Fmt(unknown)); }), "The requested operation cannot be performed.");
    EXPECT_TRUE(f.Equals(before));
}

// Exact sizes for PCM 22050 16-bit mono → GSM: one source block is 640 bytes.
TEST(Convertor, BufferRules)
{
    TdeAudioConvertor conv;
    conv.SetFormatIn(Fmt(Pcm(22050, 1, 16)));
    conv.SetFormatOut(Fmt(FindFormat(0x31, 22050, 1)));
    conv.Open();
    const TMiniConvertor& stage = *conv.Stages()[0];
    int events = 0;
    conv.OnAudioConverted = [&](QObject*, const void*, std::int32_t, bool&) { ++events; };
    std::vector<std::uint8_t> data(8000, 0);

    // Shorter than a block: held, the buffer twice the held bytes, no output.
    conv.Convert(data.data(), 600);
    EXPECT_EQ(stage.HeldBytes(), 600);
    EXPECT_EQ(stage.SourceCapacity(), 1200);
    EXPECT_FALSE(stage.IsPrepared());
    EXPECT_EQ(conv.OutputData(), nullptr);
    EXPECT_EQ(conv.OutputSize(), 0);
    EXPECT_EQ(events, 0);
    // Growth before preparation: 600 + 700 does not fit 1200.
    conv.Convert(data.data(), 700);
    // 1300 held make a block: fixed at 3 × 1300, destination for 6 blocks.
    EXPECT_TRUE(stage.IsPrepared());
    EXPECT_EQ(stage.SourceCapacity(), 3900);
    EXPECT_EQ(stage.DestSize(), 6u * 65);
    EXPECT_EQ(conv.OutputSize(), 2 * 65);
    EXPECT_EQ(stage.HeldBytes(), 20);
    EXPECT_EQ(events, 1);
    // Up to the capacity is accepted ...
    conv.Convert(data.data(), 3880);
    EXPECT_EQ(conv.OutputSize(), 6 * 65);
    EXPECT_EQ(stage.HeldBytes(), 3900 - 6 * 640);
    // ... one byte more is refused and lost, and the next block that fits converts.
    const std::int32_t held = stage.HeldBytes();
    EXPECT_EQ(Message([&] { conv.Convert(data.data(), 3900 - held + 1); }),
        "Audio is too large to fit into conversion buffer");
    EXPECT_EQ(stage.HeldBytes(), held);
    EXPECT_EQ(conv.OutputData(), nullptr);
    conv.Convert(data.data(), 640);
    EXPECT_EQ(conv.OutputSize(), 65);
    EXPECT_EQ(stage.SourceCapacity(), 3900);
    EXPECT_EQ(events, 3);
}

TEST(Convertor, AStageThatGivesNothingEndsThePass)
{
    TdeAudioConvertor conv;
    conv.SetFormatIn(Fmt(FindFormat(0x31, 22050, 1)));
    conv.SetFormatOut(Fmt(Pcm(44100, 2, 16)));
    conv.Open();
    ASSERT_EQ(conv.Stages().size(), 2u);
    test::TestSource unused;
    int received = 0, events = 0;
    TdeAudioObserver sink(&unused);
    sink.Callback = [&](IdeAudioSubject*, const void*, std::int32_t) { ++received; };
    conv.GetAudioSubject()->Attach(&sink);
    conv.OnAudioConverted = [&](QObject*, const void*, std::int32_t, bool&) { ++events; };
    std::vector<std::uint8_t> block(65, 0);
    conv.Convert(block.data(), 30); // less than one GSM block
    EXPECT_EQ(received, 0);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(conv.OutputData(), nullptr);
    EXPECT_EQ(conv.OutputSize(), 0);
    conv.Convert(block.data(), 35); // completes it
    EXPECT_EQ(received, 1);
    EXPECT_EQ(events, 1);
    EXPECT_GT(conv.OutputSize(), 0);
    conv.GetAudioSubject()->Detach(&sink);
}

TEST(Convertor, StateRules)
{
    TdeAudioConvertor conv;
    EXPECT_EQ(Message([&] { conv.Close(); }), "Cannot perform this action while not active.");
    std::uint8_t byte = 0;
    EXPECT_EQ(Message([&] { conv.Convert(&byte, 1); }), "Cannot perform this action while not active.");
    EXPECT_NO_THROW(conv.SetActive(false));
    conv.SetRequestRealTime(true);
    conv.SetActive(true);
    EXPECT_EQ(Message([&] { conv.Open(); }), "Cannot perform this action while active.");
    EXPECT_EQ(Message([&] { conv.SetRequestRealTime(false); }), "Cannot perform this action while active.");
    EXPECT_TRUE(conv.RequestRealTime());

    // A format changed while active takes effect at the next Open only.
    conv.SetFormatIn(Fmt(Pcm(22050, 1, 16)));
    conv.SetActive(true);
    EXPECT_FALSE(conv.Chain().front()->Equals(conv.FormatIn()));
    conv.SetActive(false);
    conv.SetActive(true);
    EXPECT_TRUE(conv.Chain().front()->Equals(conv.FormatIn()));
}

TEST(Convertor, FollowsTheSourcesFormatAndFeedsItsObservers)
{
    test::TestSource source;
    source.Format = Fmt(Pcm(22050, 1, 16));
    TdeAudioConvertor conv, second;
    conv.SetFormatOut(Fmt(FindFormat(0x31, 22050, 1)));
    conv.SetAudioSource(&source);
    EXPECT_EQ(conv.AudioSource(), &source);
    // A second convertor behind the first sees FormatOut as its subject's format.
    second.SetFormatOut(Fmt(Pcm(22050, 1, 16)));
    second.SetAudioSource(&conv);
    int decodedBytes = 0;
    second.OnAudioConverted = [&](QObject*, const void*, std::int32_t size, bool&) { decodedBytes += size; };

    std::vector<std::uint8_t> block(1280, 0);
    source.Push(block.data(), 1280); // opens with the source's format
    EXPECT_TRUE(conv.Active());
    EXPECT_TRUE(conv.FormatIn().Equals(source.Format));
    EXPECT_EQ(conv.OutputSize(), 130);
    EXPECT_TRUE(second.FormatIn().Equals(conv.FormatOut()));
    EXPECT_EQ(decodedBytes, 1280);

    source.Format = Fmt(Pcm(44100, 2, 16)); // the source changes: close, adopt, open
    source.Push(block.data(), 1280);
    EXPECT_TRUE(conv.FormatIn().Equals(source.Format));
    ASSERT_EQ(conv.Chain().size(), 3u);

    // An observer that raises makes the conversion raise, before the event.
    int events = 0;
    conv.OnAudioConverted = [&](QObject*, const void*, std::int32_t, bool&) { ++events; };
    second.OnAudioConverted = [](QObject*, const void*, std::int32_t, bool&) { throw EACMError("observer failed"); };
    std::vector<std::uint8_t> more(44100, 0);
    EXPECT_THROW(conv.Convert(more.data(), 44100), EACMError);
    EXPECT_EQ(events, 0);
}

// The waveform display's source converts every block as a chain opened for it
// alone would: nothing a stage held back, and no converter state, carries over.
TEST(Convertor, DisplaySourceConvertsEachBlockAsIfItCameAlone)
{
    const TdeWaveFormat pcm22 = Fmt(Pcm(22050, 1, 16)), pcm44 = Fmt(Pcm(44100, 2, 16));
    const TdeWaveFormat gsm = Fmt(FindFormat(0x31, 22050, 1));
    const auto tone = test::Bytes(test::Tone(440, 22050, 22050));
    const auto tone44 = test::Bytes(test::Tone(440, 44100, 5512, 2));
    std::vector<std::uint8_t> coded;
    {
        TdeAudioConvertor encoder;
        encoder.SetFormatIn(pcm22);
        encoder.SetFormatOut(gsm);
        encoder.Open();
        encoder.Convert(tone.data(), 6400);
        auto* p = static_cast<const std::uint8_t*>(encoder.OutputData());
        coded.assign(p, p + encoder.OutputSize());
    }
    ASSERT_EQ(coded.size(), 650u);
    struct Step {
        const TdeWaveFormat& format;
        const std::uint8_t* data;
        std::int32_t size;
    };
    const Step steps[] = {
        {pcm22, tone.data(), EighthSecond},
        {pcm22, tone.data() + EighthSecond, EighthSecond},  // the resampler starts afresh
        {pcm22, tone.data() + 1000, 1000},
        {gsm, coded.data(), 100},                           // one block, 35 bytes held back ...
        {gsm, coded.data() + 100, 30},                      // ... and dropped: 30 alone make nothing
        {pcm44, tone44.data(), std::int32_t(tone44.size())},
        {pcm22, tone.data() + 3 * EighthSecond, EighthSecond},
    };
    auto samples = [](const TdeAudioControlSource& s) {
        std::vector<std::int16_t> out;
        for (int i = 0; i < s.SampleCount(); ++i) {
            out.push_back(s.LeftSamples()[i]);
            out.push_back(s.RightSamples()[i]);
        }
        return out;
    };
    test::TestSource source;
    TdeAudioControlSource display;
    display.SetAudioSource(&source);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        source.Format = step.format;
        source.Push(step.data, step.size);
        test::TestSource alone;
        alone.Format = step.format;
        TdeAudioControlSource fresh;
        fresh.SetAudioSource(&alone);
        alone.Push(step.data, step.size);
        EXPECT_EQ(samples(display), samples(fresh));
        EXPECT_EQ(display.SampleCount() == 0, i == 4);
    }

    // A format that cannot be shown raises and leaves the last block's samples;
    // the next block that can be shown converts again.
    const auto before = samples(display);
    Record unknown = Pcm(22050, 1, 16);
    unknown[0] = 0x55;
    source.Format = Fmt(unknown);
    EXPECT_EQ(Message([&] { source.Push(tone.data(), EighthSecond); }), "The requested operation cannot be performed.");
    EXPECT_EQ(samples(display), before);
    source.Format = pcm22;
    source.Push(tone.data(), EighthSecond);
    EXPECT_GT(display.SampleCount(), 5500);
}

} // namespace
} // namespace lumora

namespace lumora {
namespace {

// The floating-point guard stays away from the control state once a second
// thread has run, and puts back what it found in any case.
TEST(FpuGuard, ThreadFlagIsStickyAndStateIsRestored)
{
    std::thread([] {}).join();
    EXPECT_TRUE(ProgramHasStartedThread());
    const unsigned before = _mm_getcsr();
    {
        TFpuGuard guard(true);
        EXPECT_EQ(_mm_getcsr(), before);
    }
    EXPECT_EQ(_mm_getcsr(), before);
}

} // namespace
} // namespace lumora

// The whole server under the test X server: streaming its screen with sound
// included, a viewer speaking the protocol over a raw socket receives the tone
// played into the source the server captures, compressed to GSM 6.10.
#include "common/Protocol.h"
#include "common/Streams.h"
#include "deaudio/TdeWaveFormat.h"
#include "deaudio/deAudioStreams.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/SoundTestSupport.h"
#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>

using namespace lumora;
using lumora::test::TempDir;

TEST(ServerSoundEndToEndTest, ViewerReceivesTheCapturedToneAsGsmBlocks)
{
    if (!lumora::test::HaveDisplay() || std::getenv("LUMORA_TEST_SERVICES") == nullptr)
        GTEST_SKIP() << "needs the test X server and sound server (scripts/test)";
    constexpr double toneHz = 880;
    lumora::test::TToneSource tone(toneHz);
    ASSERT_TRUE(tone.Ok()) << tone.Error();

    TempDir dir;
    const std::uint16_t port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port, tone.SourceName());
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    // The distribute button by its mnemonic: the stream starts, with sound.
    server.StartStream();

    std::optional<lumora::test::RawSocket> viewer;
    ASSERT_TRUE(lumora::test::WaitUntil(
        [&] {
            try {
                viewer.emplace(port);
            } catch (const std::exception&) {
            }
            return viewer.has_value();
        },
        std::chrono::seconds(20)));
    viewer->Send(packet::KindFormat, 1);
    auto reply = viewer->ReadReply();
    ASSERT_TRUE(reply) << server.Output();
    ASSERT_EQ(reply->Kind, packet::KindFormat);
    ASSERT_EQ(reply->Payload.size(), TdeWaveFormat::BufferSize);
    TdeWaveFormat format;
    std::memcpy(format.WaveFormat(), reply->Payload.data(), reply->Payload.size());
    EXPECT_EQ(format.FormatTag(), WAVE_FORMAT_GSM610);

    // Poll like a viewer for a few seconds of sound.
    std::vector<std::uint8_t> sound;
    std::vector<std::uint32_t> sizes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sound.size() < 4 * format.AvgBytesPerSec() && std::chrono::steady_clock::now() < deadline) {
        viewer->Send(packet::KindData);
        reply = viewer->ReadReply();
        ASSERT_TRUE(reply) << server.Output();
        if (reply->Kind == packet::KindData && reply->SubKind == packet::SubKindSound) {
            sizes.push_back(reply->Size);
            sound.insert(sound.end(), reply->Payload.begin(), reply->Payload.end());
        }
        QThread::msleep(50);
    }
    ASSERT_GE(sound.size(), 4u * format.AvgBytesPerSec()) << "sound replies: " << sizes.size() << "\n" << server.Output();
    for (auto s : sizes)
        EXPECT_EQ(s % 65, 0u) << s;

    // Decoded by the standard tool, the sound is the tone that was played in.
    const auto wav = dir.File("received.wav");
    {
        TFileStream f(wav, TFileStream::Mode::Create);
        TdeRIFFAudioWriter writer(&f);
        writer.GetFormat().Assign(format);
        writer.Write(sound.data(), static_cast<std::int32_t>(sound.size()));
    }
    auto pcm = lumora::test::DecodeWavFile(wav);
    ASSERT_GT(pcm.size(), 22050u);
    pcm.erase(pcm.begin(), pcm.begin() + 4410); // past the start of capture
    EXPECT_NEAR(lumora::test::DominantFrequency(pcm, 22050), toneHz, 15);

    server.Close(); // a server that does not end is killed when the helper goes
}

// The whole server under the test X server: streaming with sound included, a
// viewer speaking the protocol over a raw socket receives the tone that the
// fake capture device plays in, compressed to GSM 6.10.
#include "support/SoundTestSupport.h"
#include "common/IniFile.h"
#include "common/Protocol.h"
#include "common/Streams.h"
#include "deaudio/TdeWaveFormat.h"
#include "deaudio/deAudioStreams.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

using namespace lumora;
using lumora::test::TempDir;

namespace {

int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A viewer's side of the protocol on a blocking socket with a read time-out.
class RawViewer {
public:
    ~RawViewer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Connect(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    void Send(const TPacketHeader& h)
    {
        const auto bytes = h.Encode();
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    bool ReadExactly(std::uint8_t* p, std::size_t n)
    {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::recv(fd_, p + done, n - done, 0);
            if (r <= 0)
                return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }
    // One reply: its header and payload.
    bool Read(TPacketHeader& h, std::vector<std::uint8_t>& payload)
    {
        std::uint8_t head[TPacketHeader::WireSize];
        if (!ReadExactly(head, sizeof head))
            return false;
        h = TPacketHeader::Decode(head);
        if (h.Size > 64u * 1024 * 1024)
            return false;
        payload.resize(h.Size);
        return ReadExactly(payload.data(), payload.size());
    }

private:
    int fd_ = -1;
};

} // namespace

TEST(ServerSoundEndToEndTest, ViewerReceivesTheCapturedToneAsGsmBlocks)
{
    if (!lumora::test::HaveDisplay() || std::getenv("LUMORA_TEST_SERVICES") == nullptr)
        GTEST_SKIP() << "needs the test X server and sound server (scripts/test)";
    constexpr double toneHz = 880;
    lumora::test::TToneSource tone(toneHz);
    ASSERT_TRUE(tone.Ok()) << tone.Error();

    TempDir dir;
    const auto ini = dir.File("e2e-sound-" + std::to_string(::getpid()) + ".ini");
    const int port = FreePort();
    {
        TIniFile file(ini);
        file.WriteInteger("Server", "Port", port);
        file.WriteBool("SoundCheck", "Checked", true);
        file.WriteBool("IsRecSndCheckBox", "Checked", false);
    }

    QProcess server;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SOURCE"), QString::fromStdString(tone.SourceName()));
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(LUMORA_BINARY_DIR "/bin/LumoraServer"), {QString::fromStdString(ini)});
    ASSERT_TRUE(server.waitForStarted(10000));
    auto output = [&] { return server.readAll().toStdString(); };

    // The main window, found by the INI file name in its caption.
    QString wid;
    const QString name = QString::fromStdString(ini.substr(ini.rfind('/') + 1)).replace(QLatin1Char('.'), QStringLiteral("\\."));
    ASSERT_TRUE(lumora::test::WaitUntil(
        [&] {
            wid = QString::fromUtf8(lumora::test::RunProgram(QStringLiteral("xdotool"),
                                                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                              QStringLiteral("--name"), name},
                                                             10000))
                      .split(QLatin1Char('\n'))
                      .value(0)
                      .trimmed();
            return !wid.isEmpty();
        },
        std::chrono::seconds(60)))
        << output();

    // The distribute button by its mnemonic: the stream starts, with sound.
    lumora::test::RunProgram(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), wid});
    lumora::test::RunProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                                         QStringLiteral("alt+e")});

    RawViewer viewer;
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return viewer.Connect(port); }, std::chrono::seconds(20)));
    viewer.Send(packet::FormatRequest(true));
    TPacketHeader h;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(viewer.Read(h, payload));
    ASSERT_EQ(h.Kind, packet::KindFormat);
    ASSERT_EQ(payload.size(), TdeWaveFormat::BufferSize);
    TdeWaveFormat format;
    std::memcpy(format.WaveFormat(), payload.data(), payload.size());
    EXPECT_EQ(format.FormatTag(), WAVE_FORMAT_GSM610);

    // Poll like a viewer for a few seconds of sound.
    std::vector<std::uint8_t> sound;
    std::vector<std::uint32_t> sizes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sound.size() < 4 * format.AvgBytesPerSec() && std::chrono::steady_clock::now() < deadline) {
        viewer.Send(packet::PollRequest());
        ASSERT_TRUE(viewer.Read(h, payload)) << output();
        if (h.Kind == packet::KindData && h.SubKind == packet::SubKindSound) {
            sizes.push_back(h.Size);
            sound.insert(sound.end(), payload.begin(), payload.end());
        }
        QThread::msleep(50);
    }
    ASSERT_GE(sound.size(), 4u * format.AvgBytesPerSec()) << "sound replies: " << sizes.size() << "\n" << output();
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

    lumora::test::RunProgram(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), wid});
    if (!server.waitForFinished(20000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}

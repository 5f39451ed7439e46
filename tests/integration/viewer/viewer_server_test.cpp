// The viewer against the real server's network window over loopback: the
// server's hand-off stores pictures and queues GSM sound as its capture paths
// do; the viewer shows the pictures and plays the sound through the test sound
// server's playback device.
#include "client/LumoClientMainUnit.h"
#include "client/ViewerSound.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/deAudioOut.h"
#include "server/CommonU.h"
#include "server/StreamService.h"
#include "server/LumoServerMainUnit.h"
#include "server/ServerSetUnit.h"
#include "support/RawSocket.h"
#include "support/Signal.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"
#include "support/ViewerWindow.h"
#include "widgets/TImageEnView.h"

#include <QAction>
#include <QBuffer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::test;

namespace {

// Encodes a solid-colour picture of the given size as a JPEG at quality 50; only its size matters,
// since the viewer check compares image dimensions.
std::vector<std::uint8_t> Jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(30, 60, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 50);
    return {bytes.begin(), bytes.end()};
}

// Sixteen-bit mono PCM at 22050 Hz, the rate the tone below is generated at, so the encoder's
// input format and the samples agree.
TdeWaveFormat Pcm22050()
{
    TdeWaveFormat f;
    f.SetPcm(22050, 1, 16);
    return f;
}

} // namespace

TEST(ViewerWithServerTest, AScreenSizedPictureAndTheServersToneArrive)
{
    REQUIRE_SOUND_SERVER();
    ShownErrors().clear();
    TempDir dir;
    const std::uint16_t port = FreePort();
    const std::string serverIni = dir.File("server.ini");
    // The server takes its listening port from this ini file, so the viewer can later connect to
    // the free port chosen above.
    WriteWholeFile(serverIni, "[Server]\nPort=" + std::to_string(port) + "\n");
    char serverProg[] = "LumoraServer";
    char* serverArgv[] = {serverProg, const_cast<char*>(serverIni.c_str())};
    TStreamService service;
    TLumoMainForm mainForm(2, serverArgv, &service.Viewers);
    service.SetLog(&mainForm);
    TServerSetForm netForm(service, mainForm.IniFileName);
    ASSERT_TRUE(service.TCPServer.Active());

    // The server's side of a stream: the newest picture and, every eighth of a
    // second, a block of GSM sound of a 660 Hz tone, queued for every viewer.
    service.Viewers.StoreFrame(Jpeg(1920, 1080));
    service.Viewers.MarkFrameReady(true);
    TdeAudioConvertor encoder;
    encoder.SetFormatIn(Pcm22050());
    {
        TdeWaveFormat gsm;
        // The GSM output format is copied byte for byte from the service's format reply, so the
        // queued blocks are in the format that reply describes.
        const TFormatBuffer reply = service.Viewers.FormatReplyBuffer();
        std::copy(reply.begin(), reply.end(), gsm.WaveFormat());
        encoder.SetFormatOut(gsm);
    }
    encoder.Open();
    encoder.OnAudioConverted = [&service](QObject*, const void* data, std::int32_t size, bool&) {
        // The third argument is 3 × 4478; 4478 is the average bytes per second the compression
        // manager lists for mono GSM at 22050 Hz, making it three seconds' worth of coded sound.
        service.Viewers.QueueSound(static_cast<const std::uint8_t*>(data), size, 3 * 4478);
    };
    // Ten seconds of the tone as 16-bit bytes: 220500 samples, 441000 bytes.
    const auto tone = Bytes(Tone(660, 22050, 22050 * 10));
    std::size_t position = 0;
    QTimer capture;
    QObject::connect(&capture, &QTimer::timeout, [&] {
        // 2756 samples of 2 bytes each, 5512 bytes, is about one eighth of a second at 22050 Hz,
        // matching the 125 ms timer; after 80 blocks (441000 / 5512) the tone is used up and ticks
        // stop converting.
        const std::size_t block = 2756 * 2;
        if (position + block <= tone.size()) {
            encoder.Convert(tone.data() + position, std::int32_t(block));
            position += block;
        }
    });
    capture.start(125);

    const auto viewer = OpenViewer(dir.File("viewer.ini"), port);
    auto* sound = dynamic_cast<TDeviceSound*>(viewer->Sound.get());
    ASSERT_NE(sound, nullptr);
    std::vector<double> played;
    // Records every sample the playback device reports as played; size is in bytes, hence size / 2
    // sixteen-bit samples.
    sound->deAudioOut()->OnAudioPlayed = [&](QObject*, const void* data, std::int32_t size) {
        auto* p = static_cast<const std::int16_t*>(data);
        played.insert(played.end(), p, p + size / 2);
    };
    viewer->ConnectItem->trigger();
    ASSERT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(WaitUntil([&] { return viewer->ImageEnView1->Image().size() == QSize(1920, 1080); }, 20s));
    // Two seconds at 44100 Hz, the rate the device is checked to play at just below, so the
    // viewer's output runs at twice the 22050 Hz source rate.
    EXPECT_TRUE(WaitUntil([&] { return played.size() >= 44100 * 2; }, 20s)) << played.size();
    EXPECT_EQ(sound->deAudioOut()->Format()->SamplesPerSec(), 44100u);
    EXPECT_EQ(sound->deAudioOut()->Format()->Channels(), 1);
    if (played.size() > 44100) {
        // Only the last second is analysed, so any start-up silence or partial first block does
        // not pull the measured frequency off 660 Hz.
        EXPECT_NEAR(Frequency(std::vector<double>(played.end() - 44100, played.end()), 44100), 660, 3);
    }
    EXPECT_TRUE(ShownErrors().isEmpty()) << ShownErrors().join("\n").toStdString();
    viewer->ConnectItem->trigger();
    capture.stop();
}

// The viewer against the whole server program streaming the screen with sound:
// a tone goes into what the server captures, and the viewer shows pictures of
// the screen's size and plays the tone into a playback device of its own.
#include "client/LumoClientMainUnit.h"
#include "client/ViewerSound.h"
#include "deaudio/deAudioOut.h"
#include "support/RawSocket.h"
#include "support/ServerProcess.h"
#include "support/SoundServer.h"
#include "support/SoundTestSupport.h"
#include "support/TestSupport.h"
#include "support/ViewerWindow.h"
#include "widgets/TImageEnView.h"

#include <QAction>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using lumora::test::RunTool;
using lumora::test::TempDir;
using lumora::test::WaitUntil;

namespace {

// The sample specs of the streams playing into the named sink.
QStringList SinkInputSpecs(const std::string& sink)
{
    const QString index = RunTool(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                         QStringLiteral("pactl list sinks short | awk '$2==\"%1\"{print $1}'")
                                                             .arg(QString::fromStdString(sink))});
    QStringList specs;
    for (const QString& line : RunTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs"),
                                                                 QStringLiteral("short")})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 5 && fields[1] == index)
            specs << fields[4];
    }
    return specs;
}

} // namespace

TEST(ViewerSoundE2eTest, TheViewerShowsTheScreenAndPlaysTheServersTone)
{
    SKIP_IF_PROGRAMS_UNSUPPORTED();
    REQUIRE_SOUND_SERVER();
    if (!lumora::test::HaveDesktopTools())
        GTEST_SKIP() << "needs the test X server and xdotool";
    lumora::test::ShownErrors().clear();
    constexpr double toneHz = 660;
    lumora::test::TToneSource tone(toneHz);
    ASSERT_TRUE(tone.Ok()) << tone.Error();
    lumora::test::TNullSink viewerSink(44100);
    ASSERT_TRUE(viewerSink.Ok());
    // The sound server's client library reads this whenever the viewer opens its device.
    lumora::test::EnvOverride playback("PULSE_SINK", viewerSink.Name());

    TempDir dir;
    const int port = lumora::test::FreePort();
    lumora::test::TScreenServerProcess server(dir, port, tone.SourceName());
    ASSERT_FALSE(server.Window().isEmpty()) << server.Output();
    server.StartStream();

    {
        const auto viewer = lumora::test::OpenViewer(dir.File("viewer.ini"), port);
        auto* sound = dynamic_cast<TDeviceSound*>(viewer->Sound.get());
        ASSERT_NE(sound, nullptr);
        lumora::test::TSourceRecorder heard(viewerSink.MonitorName(), 44100);
        ASSERT_TRUE(heard.Ok());
        viewer->ConnectItem->trigger();
        ASSERT_TRUE(lumora::test::ShownErrors().isEmpty()) << lumora::test::ShownErrors().join("\n").toStdString();

        const QSize size = lumora::test::DisplaySize();
        ASSERT_FALSE(size.isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return viewer->ImageEnView1->Image().size() == size; }, 60s))
            << viewer->ImageEnView1->Image().width() << "x" << viewer->ImageEnView1->Image().height();

        // The viewer plays 44100 Hz mono into its own sink.
        EXPECT_TRUE(WaitUntil([&] { return !SinkInputSpecs(viewerSink.Name()).isEmpty(); }, 60s)) << server.Output();
        const QStringList specs = SinkInputSpecs(viewerSink.Name());
        ASSERT_EQ(specs.size(), 1) << specs.join(", ").toStdString();
        EXPECT_TRUE(specs[0].contains(QStringLiteral("1ch 44100Hz"))) << specs[0].toStdString();
        EXPECT_EQ(sound->deAudioOut()->Format()->SamplesPerSec(), 44100u);
        EXPECT_EQ(sound->deAudioOut()->Format()->Channels(), 1);

        // A few seconds of what the sink heard once the stream has settled: the tone.
        const std::size_t settled = heard.Collect();
        EXPECT_TRUE(WaitUntil([&] { return heard.Collect() >= settled + 4 * 44100; }, 90s)) << heard.Collect();
        viewer->ConnectItem->trigger();
        auto pcm = heard.Samples();
        ASSERT_GT(pcm.size(), settled + 44100);
        pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(settled));
        EXPECT_NEAR(lumora::test::DominantFrequency(pcm, 44100), toneHz, 15);
    }
    EXPECT_TRUE(lumora::test::ShownErrorsButDisconnection().isEmpty())
        << lumora::test::ShownErrors().join("\n").toStdString();
    EXPECT_TRUE(server.Close());
}

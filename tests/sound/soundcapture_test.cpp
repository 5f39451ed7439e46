// The sound window on the test sound server's devices: capture, metering,
// conversion, queueing for viewers and WAV recording.
#include "common/Errors.h"
#include "common/IniFile.h"
#include "deaudio/AudioErrors.h"
#include "deaudio/TdeAudioConvertor.h"
#include "deaudio/TdeWaveFormat.h"
#include "deaudio/deAudioControlSource.h"
#include "deaudio/deAudioIn.h"
#include "platform/acm/Acm.h"
#include "server/CommonU.h"
#include "server/SoundInUnit.h"
#include "support/SoundServer.h"
#include "support/SoundTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TTrackBar.h"
#include "widgets/deAudioControls.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <fstream>

using namespace lumora;
using lumora::test::TempDir;
using lumora::test::WaitUntil;

namespace {

// A viewer registered as if connected, wanting sound.
class ListeningViewer {
public:
    // SoundWanted is set before the client joins ClientList, so the client is never in the list
    // without it; the destructor takes it out again before the stack-held client goes away.
    explicit ListeningViewer(TViewerRegistry& viewers) : viewers_(viewers)
    {
        client.SoundWanted = true;
        viewers_.ClientList.Add(&client);
    }
    ~ListeningViewer() { viewers_.ClientList.Remove(&client); }
    // Holds SoundLock while reading the size of SoundBuffer, so the count is taken under the same
    // lock the registry offers for its sound buffers.
    std::size_t Queued()
    {
        std::lock_guard lock(viewers_.SoundLock);
        return client.SoundBuffer.size();
    }
    TClient client;

private:
    // A reference: the registry must outlive this object, since the destructor still uses it.
    TViewerRegistry& viewers_;
};

// Records every block the converter hands on, in order.
class ConvertedBlocks : public QObject, public IInterface {
public:
    // Attaches a TdeAudioObserver to the convertor whose callback keeps only each block's size,
    // not its bytes.
    explicit ConvertedBlocks(TdeAudioConvertor* convertor)
    {
        observer = new TdeAudioObserver(this);
        observer->Callback = [this](IdeAudioSubject*, const void*, std::int32_t size) { sizes.push_back(size); };
        observer->SetSubject(convertor);
    }
    // Answers the observer for IdeAudioObserver's IID and null for any other, so the observer is
    // the only interface reachable through this lookup.
    void* QueryInterface(std::string_view iid) override
    {
        return iid == IdeAudioObserver::IID ? static_cast<IdeAudioObserver*>(observer) : nullptr;
    }
    TdeAudioObserver* observer;
    std::vector<std::int32_t> sizes;
};

} // namespace

// Blocks go straight to the capture callback with no device, so each expectation is the meter
// after exactly one block. The level is the peak as a percentage of 32767: 32767 gives 100, and
// -32768 gives 32768/32767 × 100 ≈ 100.003, while the bar's selection start reads 0 for both.
TEST(SoundCaptureTest, LevelMeterFollowsEachRecordedBlock)
{
    TempDir dir;
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    auto record = [&](const std::vector<std::uint8_t>& block) {
        form.deAudioInAudioRecorded(form.deAudioIn, block.data(), static_cast<std::int32_t>(block.size()));
    };
    EXPECT_EQ(form.Meter().SoundGate, 0);
    record(lumora::test::Pcm16({3, 32767, -7}));
    EXPECT_FLOAT_EQ(form.Meter().Level, 100.0f);
    EXPECT_EQ(form.TrackBar1->SelStart(), 0);
    EXPECT_EQ(form.Meter().SoundGate, 2);
    record(lumora::test::Pcm16({0, -32768}));
    EXPECT_NEAR(form.Meter().Level, 100.003, 0.0005);
    EXPECT_EQ(form.TrackBar1->SelStart(), 0);
    // Full scale, then silence: down 5 points a block, to the bottom with the 20th.
    record(lumora::test::Pcm16({32767}));
    // The expectations fit SelStart = 100 − shown level: silent block k leaves 5k, so the 20th
    // reaches 100 while the shown level reaches 0.
    for (int k = 1; k <= 20; ++k) {
        record(lumora::test::Pcm16({0, 0, 0}));
        EXPECT_EQ(form.TrackBar1->SelStart(), 5 * k) << k;
    }
    EXPECT_FLOAT_EQ(form.Meter().ShownLevel, 0.0f);

    // 8-bit capture reads unsigned bytes around 128.
    form.deAudioIn->Format()->SetPcm(11025, 1, 8);
    // In 8-bit samples 128 is silence and 0 lies 128 below it, so the peak is 128/127 × 100 ≈
    // 100.787; the selection start then reads −1, one step above the top.
    record({128, 0, 128});
    EXPECT_NEAR(form.Meter().Level, 100.787, 0.0005);
    EXPECT_EQ(form.TrackBar1->SelStart(), -1);
}

// Checks the wiring made at construction: capture feeds the control source first and the record
// converter second, and the oscilloscope draws from that same control source.
TEST(SoundCaptureTest, ObserversAttachInFormOrderAndTheCodecIsPublished)
{
    TempDir dir;
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    const auto observers = form.deAudioIn->Subject()->Observers();
    ASSERT_EQ(observers.size(), 2u);
    EXPECT_EQ(observers[0], form.deAudioControlSource->GetAudioObserver());
    EXPECT_EQ(observers[1], form.RecordConvert->GetAudioObserver());
    EXPECT_EQ(form.deOscilloscope1->AudioControlSource(), form.deAudioControlSource);
    EXPECT_EQ(form.deOscilloscope1->Layout(), olOverlay);
    EXPECT_EQ(form.deOscilloscope1->Color(), QColor(Qt::black));
    EXPECT_EQ(form.deOscilloscope1->PenLeft().color(), QColor(0x88, 0x9E, 0xE7));
    EXPECT_EQ(form.deOscilloscope1->PenRight().color(), QColor(0xE7, 0x9E, 0x88));

    // The design codec is GSM 6.10 with 65-byte blocks at 4478 bytes a second. The registry's
    // format reply buffer must hold exactly the same wave format bytes.
    const TdeWaveFormat& codec = form.RecordConvert->FormatOut();
    EXPECT_EQ(codec.FormatTag(), WAVE_FORMAT_GSM610);
    EXPECT_EQ(codec.AvgBytesPerSec(), 4478u);
    EXPECT_EQ(codec.BlockAlign(), 65);
    const TFormatBuffer published = viewers.FormatReplyBuffer();
    EXPECT_TRUE(std::equal(published.begin(), published.end(), codec.WaveFormat()));
}

TEST(SoundCaptureTest, CaptureBuffersHoldAnEighthOfASecond)
{
    REQUIRE_SOUND_SERVER();
    TempDir dir;
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    // Each case gives the capture format the form should pick and the buffer size it should set.
    // The sizes sit a few bytes above rate × frame bytes / 8: 22050 × 2 / 8 = 5512.5 against 5516,
    // 1378.1 against 1382, 22050 against 22052.
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint32_t bufferSize;
    } cases[] = {{1, 22050, 16, 5516}, {1, 11025, 8, 1382}, {2, 44100, 16, 22052}};
    // The design codec first, then PCM codecs that capture in the format of the case.
    for (const auto& c : cases) {
        // Only the mono 16-bit case keeps the design GSM codec. The PCM output set here stays on
        // the converter, so the third case starts from the second case's output.
        if (c.bits != 16 || c.channels != 1)
            form.RecordConvert->FormatOut().SetPcm(c.rate, c.channels, c.bits);
        // An empty name starts the sound without a WAV file.
        form.StartSound(QString());
        EXPECT_TRUE(form.Running());
        EXPECT_EQ(form.deAudioIn->Format()->Channels(), c.channels);
        EXPECT_EQ(form.deAudioIn->Format()->SamplesPerSec(), c.rate);
        EXPECT_EQ(form.deAudioIn->Format()->BitsPerSample(), c.bits);
        EXPECT_EQ(form.deAudioIn->BufferSize(), c.bufferSize) << c.rate;
        form.StopSound();
        EXPECT_FALSE(form.Running());
    }
}

TEST(SoundCaptureTest, EveryConvertedBlockButTheFirstIsQueued)
{
    REQUIRE_SOUND_SERVER();
    TempDir dir;
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    ListeningViewer viewer(viewers);
    // The observer is attached before StartSound, so the very first converted block is counted
    // too.
    ConvertedBlocks converted(form.RecordConvert);
    form.StartSound(QString());
    // At least four blocks leave three queued ones to compare. StopSound comes before the sums, so
    // they are read from a stopped form.
    ASSERT_TRUE(WaitUntil([&] { return converted.sizes.size() >= 4; }, std::chrono::seconds(20)));
    form.StopSound();
    std::size_t later = 0;
    // Index 1 onward leaves out the first block. The viewer's queue must equal the bytes of all
    // later blocks, each a whole number of 65-byte GSM blocks, while the first block still carries
    // data.
    for (std::size_t i = 1; i < converted.sizes.size(); ++i) {
        EXPECT_EQ(converted.sizes[i] % 65, 0) << i;
        later += static_cast<std::size_t>(converted.sizes[i]);
    }
    EXPECT_EQ(viewer.Queued(), later);
    EXPECT_GT(converted.sizes[0], 0);
}

TEST(SoundCaptureTest, UncreatableFileLeavesEverythingStopped)
{
    REQUIRE_SOUND_SERVER();
    TempDir dir;
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    // StopSound on a form that never started must neither throw nor change Running.
    form.StopSound(); // while stopped: nothing happens
    EXPECT_FALSE(form.Running());
    // A path under a missing directory cannot be created, so StartSound throws EFCreateError.
    // Afterwards neither the converter nor the capture may be left active.
    EXPECT_THROW(form.StartSound(QString::fromStdString(dir.File("no/such/dir/x.wav"))), EFCreateError);
    EXPECT_FALSE(form.Running());
    EXPECT_FALSE(form.RecordConvert->Active());
    EXPECT_FALSE(form.deAudioIn->Active());
    // And it starts again afterwards.
    form.StartSound(QString());
    EXPECT_TRUE(form.deAudioIn->Active());
    form.StopSound();
}

// A stop queued while the sound starts (a click on the distribute button that
// waited) runs among the messages the start lets through: afterwards nothing
// runs and the window says so, the recording is closed (its writer writes the
// header with the first block), and the next start works.
TEST(SoundCaptureTest, AStopQueuedDuringTheStartLeavesTheSoundStopped)
{
    REQUIRE_SOUND_SERVER();
    TempDir dir;
    // Built without a viewer registry, unlike the other tests.
    TSoundInForm form(dir.File("s.ini"));
    const std::string wav = dir.File("race.wav");
    int stops = 0;
    // Being queued, the lambda runs only when events are processed, which the test expects
    // StartSound to do part way through; stops shows that it ran exactly once.
    QMetaObject::invokeMethod(
        &form,
        [&] {
            ++stops;
            form.StopSound();
        },
        Qt::QueuedConnection);
    form.StartSound(QString::fromStdString(wav));
    ASSERT_EQ(stops, 1) << "the start lets the waiting messages run";
    EXPECT_FALSE(form.Running());
    EXPECT_FALSE(form.deAudioIn->Active());
    EXPECT_FALSE(form.RecordConvert->Active());
    // tellg on a file opened with ate gives its length, and zero means the recording was closed
    // before any block was written.
    EXPECT_EQ(std::ifstream(wav, std::ios::binary | std::ios::ate).tellg(), std::streamoff(0)) << "closed before any sound";

    // A start without a file right after the stop shows that the stop left nothing behind that
    // blocks the next start.
    form.StartSound(QString());
    EXPECT_TRUE(form.Running());
    EXPECT_TRUE(form.deAudioIn->Active());
    form.StopSound();
    EXPECT_FALSE(form.Running());
}

TEST(SoundCaptureTest, RecordingWritesAGsmWavFileOfTheTone)
{
    REQUIRE_SOUND_SERVER();
    SKIP_IF_PROGRAMS_UNSUPPORTED();
    lumora::test::TToneSource tone(660);
    ASSERT_TRUE(tone.Ok()) << tone.Error();
    // PULSE_SOURCE points PulseAudio's capture at the generated 660 Hz tone, so the recording has
    // known content.
    const lumora::test::EnvOverride source("PULSE_SOURCE", tone.SourceName());

    TempDir dir;
    const auto wav = dir.File("rec.wav");
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    form.IsRecSndCheckBox->setChecked(true);
    ConvertedBlocks converted(form.RecordConvert);
    form.StartSound(QString::fromStdString(wav));
    ASSERT_TRUE(WaitUntil([&] { return converted.sizes.size() >= 16; }, std::chrono::seconds(30)));
    form.StopSound();

    std::size_t total = 0;
    for (auto s : converted.sizes)
        total += static_cast<std::size_t>(s);
    std::ifstream in(wav, std::ios::binary | std::ios::ate);
    // The file is a 48-byte header followed by every converted byte, the first block included, so
    // its length is 48 plus the sum of all block sizes.
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), 48 + total);

    const QString probe = QString::fromUtf8(lumora::test::RunProgram(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,sample_rate,channels"), QStringLiteral("-of"),
                                    QStringLiteral("default=noprint_wrappers=1"), QString::fromStdString(wav)}));
    EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=gsm_ms"))) << probe.toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("sample_rate=22050"))) << probe.toStdString();
    EXPECT_TRUE(probe.contains(QStringLiteral("channels=1"))) << probe.toStdString();
    auto pcm = lumora::test::DecodeWavFile(wav);
    // Decoding must yield over half a second at 22050 Hz (11025 samples). The first 4410 samples,
    // 0.2 s, are then dropped so that start-up samples do not sway the frequency check.
    ASSERT_GT(pcm.size(), 11025u);
    pcm.erase(pcm.begin(), pcm.begin() + 4410);
    EXPECT_NEAR(lumora::test::DominantFrequency(pcm, 22050), 660, 15);
}

// A disk that fills up under a WAV recording: the recording ends with one
// message naming the cause and a file that reads to its last whole block, and
// the sound goes on to the viewers.
TEST(SoundCaptureTest, AFullDiskEndsTheWavRecordingOnceAndTheSoundGoesOn)
{
    REQUIRE_SOUND_SERVER();
    SKIP_IF_PROGRAMS_UNSUPPORTED();
    // 8192 bytes at GSM 6.10's 4478 bytes a second last about 1.8 s, so the disk fills early in
    // the run.
    lumora::test::SmallDisk disk(8 * 1024); // under two seconds of GSM 6.10
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Failure();
    lumora::test::TToneSource tone(660);
    ASSERT_TRUE(tone.Ok()) << tone.Error();
    const lumora::test::EnvOverride source("PULSE_SOURCE", tone.SourceName());

    TempDir dir;
    const auto wav = disk.File("rec.wav");
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    form.IsRecSndCheckBox->setChecked(true);
    ConvertedBlocks converted(form.RecordConvert);
    // Earlier messages are cleared so the one expected message can be compared exactly.
    lumora::test::ShownErrors().clear();
    form.StartSound(QString::fromStdString(wav));
    // The first shown error marks the write failure. The block count must then grow by eight more
    // while Running stays true, so capture and conversion carry on without the file.
    ASSERT_TRUE(WaitUntil([] { return !lumora::test::ShownErrors().isEmpty(); }, std::chrono::seconds(60)));
    const std::size_t atFailure = converted.sizes.size();
    ASSERT_TRUE(WaitUntil([&] { return converted.sizes.size() >= atFailure + 8; }, std::chrono::seconds(30)))
        << "the sound goes on";
    EXPECT_TRUE(form.Running());
    form.StopSound();
    // Exactly one message, even after the eight or more blocks converted past the failure.
    EXPECT_EQ(lumora::test::ShownErrors(), QStringList{QStringLiteral("unable to write WAV file: No space left on device")});

    const QString probe = QString::fromUtf8(lumora::test::RunProgram(
        QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                    QStringLiteral("stream=codec_name,duration"), QStringLiteral("-of"),
                                    QStringLiteral("default=noprint_wrappers=1"), QString::fromStdString(wav)}));
    EXPECT_TRUE(probe.contains(QStringLiteral("codec_name=gsm_ms"))) << probe.toStdString();
    const auto bytes = lumora::test::ReadWholeFile(wav);
    ASSERT_GT(bytes.size(), 48u + 65u);
    EXPECT_EQ((bytes.size() - 48) % 65, 0u) << "whole blocks only";
    // Bytes 44–47 hold the data size, low byte first. It must equal the bytes after the 48-byte
    // header, so the size names exactly the whole blocks on disk.
    EXPECT_EQ(std::uint32_t(std::uint8_t(bytes[44])) | std::uint32_t(std::uint8_t(bytes[45])) << 8
                  | std::uint32_t(std::uint8_t(bytes[46])) << 16 | std::uint32_t(std::uint8_t(bytes[47])) << 24,
              bytes.size() - 48)
        << "the data size names the blocks on disk";
}

TEST(SoundCaptureTest, ChosenCodecReachesTheFormatRepliesAndCancelKeepsIt)
{
    TempDir dir;
    TViewerRegistry viewers;
    TSoundInForm form(dir.File("s.ini"), &viewers);
    // An IMA ADPCM format for the chooser hook to return: 512-byte blocks with two extra bytes at
    // 18 and 19. Those bytes hold 1017 low byte first, the samples per block that (512 − 4) × 2 +
    // 1 gives for mono.
    TdeWaveFormat ima;
    ima.SetFormatTag(WAVE_FORMAT_IMA_ADPCM);
    ima.SetChannels(1);
    ima.SetSamplesPerSec(22050);
    ima.SetAvgBytesPerSec(11100);
    ima.SetBlockAlign(512);
    ima.SetBitsPerSample(4);
    ima.SetExtraSize(2);
    ima.WaveFormat()[18] = 1017 & 0xFF;
    ima.WaveFormat()[19] = 1017 >> 8;

    MMRESULT answer = ACMERR_CANCELED;
    std::string title;
    // The hook records the title it was given and copies the 20 bytes (the 18-byte header plus the
    // 2 extra) into the caller's buffer only when it answers success.
    acm::SetFormatChooser([&](acm::ACMFORMATCHOOSE& c) {
        title = c.pszTitle;
        if (answer == MMSYSERR_NOERROR)
            std::memcpy(c.pwfx, ima.WaveFormat(), 20);
        return answer;
    });
    // A copy of the design output, so a cancel and a failure can each be shown to leave the
    // converter unchanged.
    const TdeWaveFormat design = form.RecordConvert->FormatOut();
    form.BitBtn5Click();
    EXPECT_EQ(title, "音声Codecの選択");
    EXPECT_TRUE(form.RecordConvert->FormatOut().Equals(design));

    // A failing answer other than cancel comes out as EACMConversionError.
    answer = MMSYSERR_NOMEM; // a chooser that fails
    EXPECT_THROW(form.BitBtn5Click(), EACMConversionError);
    EXPECT_TRUE(form.RecordConvert->FormatOut().Equals(design));

    answer = MMSYSERR_NOERROR;
    form.BitBtn5Click();
    EXPECT_EQ(form.RecordConvert->FormatOut().FormatTag(), WAVE_FORMAT_IMA_ADPCM);
    const TFormatBuffer published = viewers.FormatReplyBuffer();
    EXPECT_TRUE(std::equal(published.begin(), published.end(), form.RecordConvert->FormatOut().WaveFormat()));

    // The input chooser uses its own title and writes FormatIn, taking the IMA format the hook
    // still returns.
    form.BitBtn7Click();
    EXPECT_EQ(title, "入力形式の選択");
    EXPECT_EQ(form.RecordConvert->FormatIn().FormatTag(), WAVE_FORMAT_IMA_ADPCM);
    // Clears the hook so that later tests get no chooser from this one.
    acm::SetFormatChooser(nullptr);
}

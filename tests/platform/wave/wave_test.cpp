// The wave device layer against the private sound server's null devices.
#include "platform/wave/Wave.h"
#include "support/SoundServer.h"
#include "support/TestSupport.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <type_traits>
#include <vector>

using namespace lumora;
using namespace lumora::wave;
using namespace std::chrono_literals;
using lumora::test::MapperGuard;

namespace {

// Stands in for a component's notice window: records what arrives, on its own thread.
class Recorder : public QObject {
public:
    // One notice as delivered; bytes is copied from the header at delivery, so later changes to
    // the header leave it unchanged, and fromOwnThread tells whether the event ran on the thread
    // the recorder lives on.
    struct Notice {
        std::uint32_t msg;
        std::uintptr_t handle;
        WAVEHDR* header;
        std::uint32_t bytes;
        bool fromOwnThread;
    };
    // Every notice of any message kind, in delivery order.
    std::vector<Notice> notices;

    // Only WaveNotice events are taken, any other event goes on to QObject::event; WParam carries
    // the device handle and LParam the header pointer, which may be null, and then bytes is
    // recorded as 0.
    bool event(QEvent* e) override
    {
        if (e->type() != WaveNotice::EventType())
            return QObject::event(e);
        auto* n = static_cast<WaveNotice*>(e);
        auto* h = reinterpret_cast<WAVEHDR*>(n->LParam);
        notices.push_back({n->Msg, n->WParam, h, h != nullptr ? h->dwBytesRecorded : 0,
                           QThread::currentThread() == thread()});
        return true;
    }

    // Headers of the notices with message msg in arrival order; the tests compare its size to
    // count finished buffers and its entries to check queue order.
    std::vector<WAVEHDR*> Done(std::uint32_t msg) const
    {
        std::vector<WAVEHDR*> out;
        for (const auto& n : notices)
            if (n.msg == msg)
                out.push_back(n.header);
        return out;
    }
};

// A buffer with its header: data is filled with 0x55 bytes and the header points at it, with
// dwBufferLength equal to size; prepare, queue and write calls take the header's address, so a
// queued Buffer must stay where it is.
struct Buffer {
    std::vector<char> data;
    WAVEHDR header;
    explicit Buffer(std::size_t size) : data(size, 0x55)
    {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<std::uint32_t>(size);
    }
};

// An open device of either direction on the wave mapper, with a recorder for its notices.
template <typename Handle>
class OpenDevice : public ::testing::Test {
protected:
    // Fixed at compile time from the handle type; it picks the input or output calls and the
    // format, 22050 Hz mono 16-bit for input (44100 bytes a second) and 44100 Hz mono 16-bit for
    // output (88200 bytes a second).
    static constexpr bool kInput = std::is_same_v<Handle, HWAVEIN>;

    // Opens the mapper device with the recorder as window target, so each notice of this device
    // lands in r; r and f are members, built at construction, before SetUp runs.
    void SetUp() override
    {
        REQUIRE_SOUND_SERVER();
        if constexpr (kInput)
            ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        else
            ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    }

    // Prepares count buffers of size bytes and queues them in order.
    std::vector<std::unique_ptr<Buffer>> QueueBuffers(int count, std::size_t size)
    {
        // Each Buffer lives on the heap, so the headers handed to the device keep their addresses
        // while the vector grows; the calls use EXPECT, so a failure does not end the loop and a
        // caller that needs them all checks HasFailure.
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int i = 0; i < count; ++i) {
            buffers.push_back(std::make_unique<Buffer>(size));
            WAVEHDR* hdr = &buffers.back()->header;
            // Input buffers only wait in the queue until waveInStart; output buffers start playing
            // on waveOutWrite, with no start call.
            if constexpr (kInput) {
                EXPECT_EQ(waveInPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
                EXPECT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            } else {
                EXPECT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
                EXPECT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            }
        }
        return buffers;
    }

    Recorder r;
    const WAVEFORMATEX f = kInput ? WAVEFORMATEX::Pcm(22050, 1, 16) : WAVEFORMATEX::Pcm(44100, 1, 16);
    Handle h {};
};

// Moves the same amount of sound through a second device of the same kind and
// format, opened after the one under test, and returns once it is done: by then
// the device under test would have moved its own, had it been running. The
// sound server's pace, not a fixed sleep, sets how long "nothing happened" was
// watched for.
template <typename Handle>
void RunControlDevice(const WAVEFORMATEX& f, std::size_t bytes)
{
    constexpr bool input = std::is_same_v<Handle, HWAVEIN>;
    // Its own recorder and handle keep the control device's notices apart from those of the device
    // under test.
    Recorder r;
    Handle h {};
    Buffer b(bytes);
    if constexpr (input) {
        ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        waveInPrepareHeader(h, &b.header, sizeof(WAVEHDR));
        waveInAddBuffer(h, &b.header, sizeof(WAVEHDR));
        waveInStart(h);
        // With one buffer queued, one data notice means all its bytes went through at the server's
        // pace.
        EXPECT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WIM_DATA).size() == 1; }));
        // Reset comes before unprepare and close: a queued header cannot be unprepared and a
        // device with a queue cannot close.
        waveInReset(h);
        waveInUnprepareHeader(h, &b.header, sizeof(WAVEHDR));
        waveInClose(h);
    } else {
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        waveOutPrepareHeader(h, &b.header, sizeof(WAVEHDR));
        waveOutWrite(h, &b.header, sizeof(WAVEHDR));
        EXPECT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WOM_DONE).size() == 1; }));
        waveOutReset(h);
        waveOutUnprepareHeader(h, &b.header, sizeof(WAVEHDR));
        waveOutClose(h);
    }
}

using WaveIn = OpenDevice<HWAVEIN>;
using WaveOut = OpenDevice<HWAVEOUT>;

} // namespace

// A GSM tag, 12-bit samples, and stereo 16-bit with nBlockAlign 2 where 2 channels × 2 bytes give
// 4; each must fail on both directions.
TEST(WaveOpen, RefusesWhatCannotReachTheDevice)
{
    Recorder r;
    HWAVEOUT out {};
    HWAVEIN in {};
    WAVEFORMATEX gsm = WAVEFORMATEX::Pcm(22050, 1, 16);
    gsm.wFormatTag = WAVE_FORMAT_GSM610;
    WAVEFORMATEX twelveBits = WAVEFORMATEX::Pcm(22050, 1, 16);
    twelveBits.wBitsPerSample = 12;
    WAVEFORMATEX badAlign = WAVEFORMATEX::Pcm(22050, 2, 16);
    badAlign.nBlockAlign = 2;
    for (const WAVEFORMATEX& f : {gsm, twelveBits, badAlign}) {
        EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
        EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
    }
    // A numbered device with WAVE_MAPPED still checks the format; device 7 is refused as a bad id,
    // and 123456 was never returned by an open, so it is no handle.
    EXPECT_EQ(waveOutOpen(&out, 0, &gsm, &r, 0, CALLBACK_WINDOW | WAVE_MAPPED), WAVERR_BADFORMAT);
    WAVEFORMATEX pcm = WAVEFORMATEX::Pcm(22050, 1, 16);
    EXPECT_EQ(waveOutOpen(&out, 7, &pcm, &r, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInClose(HWAVEIN(123456)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(HWAVEOUT(123456)), MMSYSERR_INVALHANDLE);
}

TEST(WaveOpen, UnknownDeviceNameIsBadDeviceId)
{
    Recorder r;
    WAVEFORMATEX pcm = WAVEFORMATEX::Pcm(22050, 1, 16);
    // The guards name lumora_no_such_device for input (true) and for output (false).
    MapperGuard gi(true, "lumora_no_such_device");
    MapperGuard go(false, "lumora_no_such_device");
    HWAVEIN in {};
    HWAVEOUT out {};
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &pcm, &r, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &pcm, &r, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
}

TEST(WaveOpen, SoundServerThatDoesNotAnswerIsDriverNotEnabled)
{
    Recorder r;
    WAVEFORMATEX pcm = WAVEFORMATEX::Pcm(22050, 1, 16);
    // PULSE_SERVER points at a socket path that does not exist, so with output mapped to pulse no
    // server answers and the open reports not enabled rather than a bad device.
    lumora::test::EnvOverride server("PULSE_SERVER", "unix:/nonexistent/lumora-test/native");
    MapperGuard go(false, "pulse");
    HWAVEOUT out {};
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &pcm, &r, 0, CALLBACK_WINDOW), MMSYSERR_NOTENABLED);
}

TEST_F(WaveIn, FillsQueuedBuffersInOrderAndPostsThemToTheTargetThread)
{
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(std::make_unique<Buffer>(2756));  // 1/16 s
        WAVEHDR* hdr = &buffers.back()->header;
        // Queuing a header before preparing it is refused, so the prepare must come first.
        EXPECT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
        ASSERT_EQ(waveInPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // A header still in the queue cannot be unprepared.
    EXPECT_EQ(waveInUnprepareHeader(h, &buffers[0]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // Nothing is recorded before the start.
    RunControlDevice<HWAVEIN>(f, 3 * 2756);
    EXPECT_TRUE(r.Done(MM_WIM_DATA).empty());

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WIM_DATA).size() == 3; }));
    // Recording begins at the start: sound from before it is not handed out.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
    auto done = r.Done(MM_WIM_DATA);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i], &buffers[i]->header);
        EXPECT_EQ(done[i]->dwBytesRecorded, 2756u);
        // A returned header is marked done and is no longer queued.
        EXPECT_TRUE(done[i]->dwFlags & WHDR_DONE);
        EXPECT_FALSE(done[i]->dwFlags & WHDR_INQUEUE);
    }
    for (const auto& n : r.notices) {
        // Every notice, the open one included, carries this handle and arrives on the recorder's
        // own thread.
        EXPECT_EQ(n.handle, static_cast<std::uintptr_t>(h));
        EXPECT_TRUE(n.fromOwnThread);
    }
    EXPECT_EQ(r.notices.front().msg, MM_WIM_OPEN);

    // Reset hands back what is still queued, filled or not; close needs an empty
    // queue. The buffer holds a minute, so it is still filling at the reset.
    Buffer minute(60 * 44100);
    ASSERT_EQ(waveInPrepareHeader(h, &minute.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &minute.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Close fails while a buffer is queued.
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    // The reset returns the partly filled buffer marked done, with fewer bytes than its length.
    EXPECT_TRUE(minute.header.dwFlags & WHDR_DONE);
    EXPECT_LT(minute.header.dwBytesRecorded, minute.header.dwBufferLength);
    for (auto& b : buffers)
        EXPECT_EQ(waveInUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(h, &minute.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.notices.back().msg == MM_WIM_CLOSE; }));
    // The three earlier buffers plus the minute buffer handed back by the reset.
    EXPECT_EQ(r.Done(MM_WIM_DATA).size(), 4u);
}

TEST_F(WaveIn, ReportsBuffersAtTheDeviceRate)
{
    // At 44100 bytes a second each 11025-byte buffer holds 0.25 s.
    auto buffers = QueueBuffers(4, 11025);  // 1/4 s each, 1 s in all
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WIM_DATA).size() == 4; }));
    // The device paces itself: a second of sound cannot arrive much sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
    waveInReset(h);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, PlaysBuffersInOrderAndReportsThemWhenPlayed)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto buffers = QueueBuffers(4, 8820);  // 0.1 s each
    // QueueBuffers reports with EXPECT and carries on; stop here rather than wait for buffers that
    // were never written.
    ASSERT_FALSE(HasFailure());
    // Four buffers of 8820 bytes at 88200 bytes a second are 0.4 s of sound, so the fourth done
    // notice cannot come much before 350 ms.
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WOM_DONE).size() == 4; }));
    // Done follows what was played, not what the device accepted at once.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 350ms);
    auto done = r.Done(MM_WOM_DONE);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(done[i], &buffers[i]->header);
    for (auto& b : buffers)
        EXPECT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);

    // After the queue ran empty (silence keeps the device going) a new buffer still plays.
    lumora::test::WaitUntil([] { return false; }, 300ms);
    // The first header was unprepared above, so it is prepared again before reuse.
    waveOutPrepareHeader(h, &buffers[0]->header, sizeof(WAVEHDR));
    waveOutWrite(h, &buffers[0]->header, sizeof(WAVEHDR));
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WOM_DONE).size() == 5; }));
    waveOutUnprepareHeader(h, &buffers[0]->header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, PauseHoldsBuffersUntilRestart)
{
    // Lets the newly opened device run for 100 ms before the pause.
    lumora::test::WaitUntil([] { return false; }, 100ms);
    ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
    Buffer b(4410);
    waveOutPrepareHeader(h, &b.header, sizeof(WAVEHDR));
    ASSERT_EQ(waveOutWrite(h, &b.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Plays 4 × 4410 bytes, 0.2 s at 88200 bytes a second, four times the held buffer's 0.05 s;
    // had the pause not held it, its done notice would have come within that time.
    RunControlDevice<HWAVEOUT>(f, 4 * 4410);
    EXPECT_TRUE(r.Done(MM_WOM_DONE).empty());
    ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WOM_DONE).size() == 1; }));

    // Pause, restart, pause again: a tail left in the device still gets played.
    for (int i = 0; i < 3; ++i) {
        // The header stays prepared after its done notice, so it is written again at once; the
        // expected done count goes 2, 3, 4.
        waveOutWrite(h, &b.header, sizeof(WAVEHDR));
        waveOutPause(h);
        waveOutRestart(h);
        ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WOM_DONE).size() == std::size_t(2 + i); }));
    }
    waveOutUnprepareHeader(h, &b.header, sizeof(WAVEHDR));
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, ResetHandsBackEveryQueuedBufferAndLateNoticesCarryTheOldHandle)
{
    // Ten buffers of 44100 bytes at 88200 bytes a second are 5 s of sound, so all are still queued
    // when the reset runs.
    auto buffers = QueueBuffers(10, 44100);  // 0.5 s each
    EXPECT_EQ(waveOutUnprepareHeader(h, &buffers[9]->header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    for (auto& b : buffers) {
        // The reset has marked every header done by the time it returns, so each can be unprepared
        // at once.
        EXPECT_TRUE(b->header.dwFlags & WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(h, &b->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

    HWAVEOUT again {};
    // Reopened with the same recorder, so the handle must differ from the closed one for the
    // notices to be told apart.
    ASSERT_EQ(waveOutOpen(&again, WAVE_MAPPER, &f, &r, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    EXPECT_NE(again, h);
    // The done notices may arrive after the close and the reopen; they still come in queue order
    // and name the closed handle h, never the new one.
    ASSERT_TRUE(lumora::test::WaitUntil([&] { return r.Done(MM_WOM_DONE).size() == 10; }));
    auto done = r.Done(MM_WOM_DONE);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(done[i], &buffers[i]->header);
    for (const auto& n : r.notices) {
        if (n.msg == MM_WOM_DONE) {
            EXPECT_EQ(n.handle, static_cast<std::uintptr_t>(h));
        }
    }
    EXPECT_EQ(waveOutClose(again), MMSYSERR_NOERROR);
}

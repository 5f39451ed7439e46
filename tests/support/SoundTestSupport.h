#pragma once
// Helpers of the sound tests: a tone played into a private sink of the test
// sound server, the dominant frequency of PCM, and GSM 6.10 decoding through the
// standard tool.
#include "support/TestSupport.h"

#include <QProcess>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Tests that start programs (tone players, the standard decoder) skip under
// ThreadSanitizer, which cannot follow a fork once threads exist.
#if defined(__SANITIZE_THREAD__)
#define SKIP_IF_PROGRAMS_UNSUPPORTED() GTEST_SKIP() << "starts programs, which ThreadSanitizer does not allow here"
#else
#define SKIP_IF_PROGRAMS_UNSUPPORTED() (void)0
#endif

namespace lumora::test {

// A null sink of the test sound server, loaded for one test and unloaded after it.
class TNullSink {
public:
    explicit TNullSink(int rate, int channels = 1);
    ~TNullSink();
    TNullSink(const TNullSink&) = delete;
    TNullSink& operator=(const TNullSink&) = delete;

    bool Ok() const { return !module_.empty(); }
    const std::string& Name() const { return name_; }
    std::string MonitorName() const { return name_ + ".monitor"; }

private:
    std::string name_;
    std::string module_;
};

// Records 16-bit mono sound at the given rate from a source of the test sound
// server while the test goes on (an in-process program under test keeps running).
//
// A recording does not begin when the recorder starts: a sink renders in large
// blocks until a reader asks it for low latency, so the first sample comes up
// to some seconds later, at a moment of the sink's own. Each read is therefore
// timed as it comes (the test's event loop takes them in), and the recording is
// placed on the steady clock by the earliest of arrival minus the sound already
// received: sound never arrives before it was made, so that bound is the
// tightest (once the sink renders at low latency, see WaitFlowing). Two recordings, or a recording and the test's own moments, are
// compared on that clock only.
class TSourceRecorder {
public:
    using Clock = std::chrono::steady_clock;

    TSourceRecorder(const std::string& source, int rate);
    ~TSourceRecorder();
    TSourceRecorder(const TSourceRecorder&) = delete;
    TSourceRecorder& operator=(const TSourceRecorder&) = delete;

    bool Ok() const { return ok_; }
    // Takes in what has come so far; returns the number of samples recorded.
    std::size_t Collect();
    std::vector<std::int16_t> Samples() const;
    // Waits until sound flows at the recorder's low latency (the sink's first
    // large block has come and a few short reads have followed it); from then
    // on only the reads place the recording.
    bool WaitFlowing(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // When the first sample was made, on the steady clock (empty before any came).
    std::optional<Clock::time_point> Start() const { return start_; }
    // The same in seconds after t0.
    double StartAfter(Clock::time_point t0) const;

private:
    std::unique_ptr<QProcess> recorder_;
    int rate_;
    QByteArray raw_;
    std::optional<Clock::time_point> start_;
    int reads_ = 0;
    bool ok_ = false;
};

// A null sink of its own with a sine tone playing into it; its monitor is the
// source a program under test captures the tone from. Everything it started
// goes when it does.
class TToneSource {
public:
    // With stepHz, the frequency rises by stepHz every second, ten steps, then
    // starts again (phase-continuous), so the delay of what is heard can be read off.
    explicit TToneSource(double frequency, int rate = 22050, double stepHz = 0);
    ~TToneSource();
    TToneSource(const TToneSource&) = delete;
    TToneSource& operator=(const TToneSource&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    // The source name to capture from ("<sink>.monitor").
    std::string SourceName() const { return sink_.MonitorName(); }

private:
    TNullSink sink_;
    std::string toneFile_;
    std::unique_ptr<QProcess> player_;
    std::unique_ptr<QProcess> monitor_;
    bool ok_ = false;
    std::string error_;
};

// The power of one frequency in n samples (Goertzel).
double TonePower(const std::int16_t* pcm, std::size_t n, double frequency, int rate);

// The frequency between lo and hi (in steps of step Hz) with the most power.
double DominantFrequency(const std::vector<std::int16_t>& pcm, int rate, double lo = 100, double hi = 4000,
                         double step = 5);

// Decodes a WAV file to 16-bit mono PCM at its own rate with the standard tool.
std::vector<std::int16_t> DecodeWavFile(const std::string& fileName);

// A 16-bit block of the given samples, little-endian.
std::vector<std::uint8_t> Pcm16(std::initializer_list<std::int16_t> samples);

} // namespace lumora::test

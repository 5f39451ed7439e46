#pragma once
// Helpers of the sound tests: a tone played into a private sink of the test
// sound server, the dominant frequency of PCM, and GSM 6.10 decoding through the
// standard tool.
#include "support/TestSupport.h"

#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>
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
class TSourceRecorder {
public:
    TSourceRecorder(const std::string& source, int rate);
    ~TSourceRecorder();
    TSourceRecorder(const TSourceRecorder&) = delete;
    TSourceRecorder& operator=(const TSourceRecorder&) = delete;

    bool Ok() const { return ok_; }
    // Takes in what has come so far; returns the number of samples recorded.
    std::size_t Collect();
    std::vector<std::int16_t> Samples() const;

private:
    std::unique_ptr<QProcess> recorder_;
    QByteArray raw_;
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

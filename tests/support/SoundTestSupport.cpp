/*
 * Drives the test sound server through its command-line tools and analyses the PCM that comes
 * back. TNullSink loads a null sink with pactl and unloads it by module index. TToneSource builds
 * on one: it writes a tone file, plays it into the sink with pacat and keeps a parec reader on the
 * sink's monitor. TSourceRecorder runs parec on a source and times each chunk it takes in. Collect
 * must be called for that timing, through the readyRead signal or WaitFlowing. TonePower,
 * DominantFrequency, DecodeWavFile and Pcm16 are stateless helpers for checking the recorded or
 * decoded sound.
 */
#include "support/SoundTestSupport.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace lumora::test {

TNullSink::TNullSink(int rate, int channels)
{
    // The process id together with a counter keeps sink names distinct between sinks in this
    // process and between test processes running at once.
    static int counter = 0;
    name_ = "lumora_sink_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    int rc = 0;
    const QByteArray out = RunProgram(QStringLiteral("pactl"),
                                      {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                       QStringLiteral("sink_name=%1").arg(QString::fromStdString(name_)),
                                       QStringLiteral("rate=%1").arg(rate), QStringLiteral("channels=%1").arg(channels)},
                                      10000, &rc);
    // pactl prints the new module's index, which Ok tests and the destructor unloads; on failure
    // module_ stays empty and nothing is unloaded.
    if (rc == 0)
        module_ = out.trimmed().toStdString();
}

TNullSink::~TNullSink()
{
    if (!module_.empty())
        RunProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::fromStdString(module_)}, 10000);
}

TSourceRecorder::TSourceRecorder(const std::string& source, int rate)
    : recorder_(std::make_unique<QProcess>()), rate_(rate)
{
    // The signal is only delivered while an event loop runs; WaitFlowing calls Collect directly as
    // well.
    QObject::connect(recorder_.get(), &QProcess::readyReadStandardOutput, [this] { Collect(); });
    recorder_->start(QStringLiteral("parec"), {QStringLiteral("-d"), QString::fromStdString(source),
                                               QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=1"),
                                               QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
                                               QStringLiteral("--latency-msec=20")});
    ok_ = recorder_->waitForStarted(10000);
}

TSourceRecorder::~TSourceRecorder()
{
    recorder_->kill();
    recorder_->waitForFinished(5000);
}

std::size_t TSourceRecorder::Collect()
{
    const QByteArray more = recorder_->readAllStandardOutput();
    const auto now = Clock::now();
    raw_ += more;
    // Two bytes per sample, since the recording is s16le mono; an odd trailing byte is not
    // counted.
    const std::size_t samples = static_cast<std::size_t>(raw_.size() / 2);
    if (!more.isEmpty()) {
        ++reads_;
        // Arrival time minus the duration of all sound received so far: at rate 22050, 44100 bytes
        // are 22050 samples, one second, so a read at t gives t - 1 s. Only the earliest such
        // bound is kept.
        const auto made = now - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(double(samples) / rate_));
        if (!start_ || made < *start_)
            start_ = made;
    }
    return samples;
}

bool TSourceRecorder::WaitFlowing(std::chrono::milliseconds timeout)
{
    // Ten non-empty reads mark that the sink's first large block has passed.
    if (!WaitUntil([this] { return Collect() > 0 && reads_ >= 10; }, timeout))
        return false;
    // A sink renders ahead by its latency, which was its large block until now:
    // only reads at the low latency place the recording.
    start_.reset();
    // The next non-empty read sets start_ again, now only from low-latency arrivals, and later
    // reads can only move it earlier.
    return WaitUntil([this] { return Collect() > 0 && start_.has_value(); }, timeout);
}

double TSourceRecorder::StartAfter(Clock::time_point t0) const
{
    // Returns 0 while no sample has come.
    return start_ ? std::chrono::duration<double>(*start_ - t0).count() : 0.0;
}

std::vector<std::int16_t> TSourceRecorder::Samples() const
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(raw_.size() / 2));
    std::memcpy(pcm.data(), raw_.constData(), pcm.size() * 2);
    return pcm;
}

TToneSource::TToneSource(double frequency, int rate, double stepHz) : sink_(rate)
{
    // Without a sink nothing is started and Ok stays false.
    if (!sink_.Ok()) {
        error_ = "pactl load-module failed";
        return;
    }

    // Two minutes of tone at half of full scale: longer than any test runs.
    toneFile_ = "/tmp/" + sink_.Name() + ".raw";
    {
        // The scope closes the file, flushing it, before pacat reads it.
        std::ofstream f(toneFile_, std::ios::binary);
        const int n = rate * 120;
        std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
        double phase = 0;
        for (int i = 0; i < n; ++i) {
            // 16000 is about half of full scale.
            samples[i] = static_cast<std::int16_t>(16000 * std::sin(phase));
            // (i / rate) % 10 is the whole second modulo 10: at rate 22050, sample 50000 lies in
            // second 2 and plays frequency + 2 * stepHz. Accumulating phase keeps the steps
            // continuous.
            phase += 2 * M_PI * (frequency + stepHz * ((i / rate) % 10)) / rate;
        }
        f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    // A reader on the monitor keeps it running, so blocks come on time.
    monitor_ = std::make_unique<QProcess>();
    monitor_->setStandardOutputFile(QProcess::nullDevice());
    monitor_->start(QStringLiteral("parec"), {QStringLiteral("-d"), QString::fromStdString(SourceName()),
                                              QStringLiteral("--latency-msec=20")});
    player_ = std::make_unique<QProcess>();
    player_->start(QStringLiteral("pacat"),
                   {QStringLiteral("-d"), QString::fromStdString(sink_.Name()), QStringLiteral("--rate=%1").arg(rate),
                    QStringLiteral("--channels=1"), QStringLiteral("--format=s16le"), QStringLiteral("--raw"),
                    QString::fromStdString(toneFile_)});
    // Both processes must start for the source to be Ok.
    ok_ = monitor_->waitForStarted(10000) && player_->waitForStarted(10000);
    if (!ok_)
        error_ = "parec or pacat did not start";
}

TToneSource::~TToneSource()
{
    for (auto* p : {player_.get(), monitor_.get()}) {
        if (p != nullptr) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    if (!toneFile_.empty())
        ::unlink(toneFile_.c_str());
}

double TonePower(const std::int16_t* pcm, std::size_t n, double frequency, int rate)
{
    // Goertzel: a second-order recursion with coefficient 2cos(2πf/rate), whose last two states
    // give the squared magnitude at f.
    const double c = 2 * std::cos(2 * M_PI * frequency / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = pcm[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double DominantFrequency(const std::vector<std::int16_t>& pcm, int rate, double lo, double hi, double step)
{
    double best = 0;
    double bestPower = -1;
    // Each step scans all samples; strict > keeps the lowest of equally strong frequencies.
    for (double f = lo; f <= hi; f += step) {
        const double power = TonePower(pcm.data(), pcm.size(), f, rate);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

std::vector<std::int16_t> DecodeWavFile(const std::string& fileName)
{
    const QByteArray raw = RunProgram(QStringLiteral("ffmpeg"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                       QString::fromStdString(fileName), QStringLiteral("-f"), QStringLiteral("s16le"),
                                       QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-")});
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(raw.size() / 2));
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[int(2 * i)])
                                           | (static_cast<std::uint8_t>(raw[int(2 * i + 1)]) << 8));
    return pcm;
}

std::vector<std::uint8_t> Pcm16(std::initializer_list<std::int16_t> samples)
{
    std::vector<std::uint8_t> b;
    for (auto s : samples) {
        // Low byte first: -2 (0xFFFE) gives 0xFE, 0xFF.
        b.push_back(static_cast<std::uint8_t>(s & 0xFF));
        b.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

} // namespace lumora::test

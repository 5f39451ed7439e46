/*
 * Tests the oscilloscope control and the audio control source that feeds it. A fake component
 * offers an audio subject that pushes 16-bit mono PCM blocks. The control source converts each
 * block to 48000 Hz stereo, splits it into left and right sample arrays and raises OnDataChanged.
 * The oscilloscope draws those arrays with one pen per channel over its background. The rendering
 * tests read single pixels to check layouts, drawing order, transparency, the OnPaintBackground
 * handler, ParentColor and what happens when the source is destroyed.
 */
#include "deaudio/AudioErrors.h"
#include "deaudio/AudioFramework.h"
#include "deaudio/TdeWaveFormat.h"
#include "deaudio/deAudioControlSource.h"
#include "widgets/deAudioControls.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lumora;

namespace {

// A source component that pushes blocks of 16-bit mono PCM at 22050 Hz.
class TestPcmSource : public QObject, public IInterface {
public:
    TestPcmSource()
    {
        format.SetPcm(22050, 1, 16);
        subject = new TdeAudioSubject(this, &format);
    }
    void* QueryInterface(std::string_view iid) override
    {
        // Answers only the audio subject's interface ID; any other ID gets null.
        return iid == IdeAudioSubject::IID ? static_cast<IdeAudioSubject*>(subject) : nullptr;
    }
    void Push(const std::vector<std::int16_t>& samples)
    {
        // The byte length is twice the sample count, because each sample is 16 bits.
        subject->Notify(subject, samples.data(), static_cast<std::int32_t>(samples.size() * 2));
    }
    TdeWaveFormat format;
    TdeAudioSubject* subject;
};

// Each pair becomes one stereo frame of 4 bytes: left then right, each as a low byte followed by a
// high byte.
std::vector<std::uint8_t> Frames(std::initializer_list<std::pair<std::int16_t, std::int16_t>> frames)
{
    std::vector<std::uint8_t> b;
    for (auto [l, r] : frames)
        for (std::int16_t s : {l, r}) {
            b.push_back(static_cast<std::uint8_t>(s & 0xFF));
            b.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    return b;
}

QImage Render(QWidget& w)
{
    // Converting to RGB32 gives every pixel an opaque format, so pixelColor compares plain
    // colours.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(OscilloscopeTest, NewOscilloscopeHasItsDesignDefaults)
{
    QWidget parent;
    TdeOscilloscope scope(&parent);
    EXPECT_EQ(scope.size(), QSize(80, 40));
    EXPECT_EQ(scope.NumberOfPoints(), 200);
    EXPECT_EQ(scope.Orientation(), ooHorizontal);
    EXPECT_EQ(scope.Layout(), olTopBottom);
    EXPECT_FALSE(scope.Transparent());
    for (const QPen* pen : {&scope.PenLeft(), &scope.PenRight()}) {
        EXPECT_EQ(pen->color(), QColor(Qt::black));
        EXPECT_EQ(pen->width(), 1);
        EXPECT_EQ(pen->style(), Qt::SolidLine);
    }
    EXPECT_TRUE(scope.ParentColor());
    EXPECT_EQ(scope.Color(), parent.palette().color(parent.backgroundRole()));
    EXPECT_EQ(scope.AudioControlSource(), nullptr);
    EXPECT_EQ(scope.SampleCount(), 0);

    try {
        // 9 is rejected and the old value of 200 stays; 10 is accepted just below.
        scope.SetNumberOfPoints(9);
        FAIL() << "9 points accepted";
    } catch (const EOscilloscopeError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of points.");
    }
    EXPECT_EQ(scope.NumberOfPoints(), 200);
    scope.SetNumberOfPoints(10);
    EXPECT_EQ(scope.NumberOfPoints(), 10);
}

TEST(OscilloscopeTest, SourceConvertsEachBlockToStereoAndSplitsIt)
{
    TestPcmSource pcm;
    TdeAudioControlSource source;
    source.SetAudioSource(&pcm);
    int changed = 0;
    source.OnDataChanged = [&](QObject* sender) {
        EXPECT_EQ(sender, &source);
        ++changed;
    };
    // 2756 samples at 22050 Hz is 0.125 s of a 500 Hz tone with amplitude 12000.
    std::vector<std::int16_t> block(2756);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 500 * double(i) / 22050));
    pcm.Push(block);
    pcm.Push(block);
    EXPECT_EQ(changed, 2);
    // An eighth of a second at 48000 Hz, give or take what the resampler holds back.
    EXPECT_GT(source.SampleCount(), 5500);
    EXPECT_LT(source.SampleCount(), 6200);
    EXPECT_GE(source.Capacity(), source.SampleCount());
    const TdeWaveFormat* display = source.GetAudioSubject()->GetFormat();
    EXPECT_EQ(display->Channels(), 2);
    EXPECT_EQ(display->SamplesPerSec(), 48000u);
    EXPECT_EQ(display->BitsPerSample(), 16);
    int peak = 0;
    for (int i = 0; i < source.SampleCount(); ++i) {
        ASSERT_EQ(source.LeftSamples()[i], source.RightSamples()[i]) << i; // mono on both channels
        peak = std::max(peak, std::abs(int(source.LeftSamples()[i])));
    }
    // The tone's amplitude, or that less the 3 dB some converters take off when spreading mono.
    EXPECT_GT(peak, 8000);
    // The lower bound allows about 12000 * 0.707 = 8485 after a 3 dB cut; the upper bound allows a
    // little overshoot from resampling.
    EXPECT_LT(peak, 12600);

    // A trailing part below one frame is ignored; the arrays keep their room.
    const int capacity = source.Capacity();
    const auto ten = Frames({{1, 2}, {3, 4}});
    std::vector<std::uint8_t> tenBytes(ten);
    tenBytes.push_back(9);
    tenBytes.push_back(9);
    // 10 bytes hold two whole 4-byte frames plus 2 spare bytes, so 2 samples per channel remain;
    // the second right sample comes from the frame {3, 4}.
    source.SplitChannels(tenBytes.data(), 10);
    EXPECT_EQ(source.SampleCount(), 2);
    // The capacity stays unchanged, so a smaller block does not shrink the arrays.
    EXPECT_EQ(source.Capacity(), capacity);
    EXPECT_EQ(source.RightSamples()[1], 4);
}

TEST(OscilloscopeTest, DrawsBothChannelsOverTheBackground)
{
    QWidget parent;
    parent.resize(300, 300);
    TdeAudioControlSource source;
    TdeOscilloscope scope(&parent);
    // A height of 101 in overlay gives a middle row of 50 and a half-height of 50.
    scope.resize(200, 101);
    scope.SetAudioControlSource(&source);
    scope.SetColor(Qt::black);
    scope.SetLayout(olOverlay);
    scope.SetPenLeft(QPen(QColor(255, 0, 0), 1));
    scope.SetPenRight(QPen(QColor(0, 255, 0), 1));
    EXPECT_EQ(scope.AudioControlSource(), &source);

    // No data: the background only.
    QImage img = Render(scope);
    EXPECT_EQ(img.pixelColor(100, 50), QColor(Qt::black));

    // Left a flat line above the middle, right a flat line below it.
    std::vector<std::uint8_t> frames;
    // 400 identical frames are enough to reach column 100 across the 200-wide control.
    for (int i = 0; i < 400; ++i) {
        const auto f = Frames({{-16384, 16384}});
        frames.insert(frames.end(), f.begin(), f.end());
    }
    source.SplitChannels(frames.data(), static_cast<std::int32_t>(frames.size()));
    img = Render(scope);
    // H 50, middle row 50: −16384 → row 25, 16384 → row 75.
    EXPECT_EQ(img.pixelColor(100, 25), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(100, 75), QColor(0, 255, 0));
    EXPECT_EQ(img.pixelColor(100, 50), QColor(Qt::black));

    // Drawn second, the right channel covers the left where they meet.
    frames = Frames({{100, 100}, {100, 100}, {100, 100}});
    source.SplitChannels(frames.data(), static_cast<std::int32_t>(frames.size()));
    img = Render(scope);
    EXPECT_EQ(img.pixelColor(100, 50), QColor(0, 255, 0));

    // Top and bottom halves.
    scope.SetLayout(olTopBottom);
    frames = Frames({{0, 0}, {0, 0}});
    source.SplitChannels(frames.data(), static_cast<std::int32_t>(frames.size()));
    img = Render(scope);
    EXPECT_EQ(img.pixelColor(100, 25), QColor(255, 0, 0)); // HalfH 50: middle of 0..50
    EXPECT_EQ(img.pixelColor(100, 75), QColor(0, 255, 0)); // middle of 50..101

    // A source that goes leaves the control with nothing to draw.
    {
        TdeAudioControlSource shortLived;
        scope.SetAudioControlSource(&shortLived);
    }
    EXPECT_EQ(scope.AudioControlSource(), nullptr);
    EXPECT_EQ(scope.SampleCount(), 0);
}

TEST(OscilloscopeTest, TransparentOrHandledBackgroundIsNotFilled)
{
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, QColor(10, 20, 30));
    parent.setPalette(p);
    parent.resize(100, 100);
    TdeOscilloscope scope(&parent);
    // The control keeps its default size of 80x40, so point (40,20) lies inside it.
    scope.SetColor(QColor(200, 200, 200));

    int backgrounds = 0;
    bool handle = false;
    // Setting handled to true tells the control the background is taken care of, so it skips its
    // own fill.
    scope.OnPaintBackground = [&](QObject* sender, bool& handled) {
        EXPECT_EQ(sender, &scope);
        ++backgrounds;
        handled = handle;
    };
    EXPECT_EQ(Render(parent).pixelColor(40, 20), QColor(200, 200, 200));
    scope.SetTransparent(true);
    EXPECT_EQ(Render(parent).pixelColor(40, 20), QColor(10, 20, 30));
    scope.SetTransparent(false);
    handle = true;
    EXPECT_EQ(Render(parent).pixelColor(40, 20), QColor(10, 20, 30));
    // Three renders ran with the handler set, so it must have been called at least three times.
    EXPECT_GE(backgrounds, 3);

    // With ParentColor the parent's colour fills it.
    handle = false;
    // ParentColor makes the control fill with the parent's Window colour instead of its own grey.
    scope.SetParentColor(true);
    EXPECT_EQ(Render(parent).pixelColor(40, 20), QColor(10, 20, 30));
}

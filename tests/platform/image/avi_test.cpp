/*
 * Checks the AVI writer and Cinepak encoder end to end: scenes are recorded to files, read back
 * with libavformat and libavcodec's Cinepak decoder, and inspected with the ffprobe command-line
 * tool. DecodeAvi yields the decoded pictures as BGR plus per-packet sizes and key flags. Probe
 * yields ffprobe's stream fields. Record writes a scene's frames and keeps copies of the source
 * pictures for PSNR comparison. The tests cover picture sizes, codebook carry-over, thread and
 * SIMD determinism, file replacement and removal, timed frames, full disks, size changes, repeated
 * frames, frame rates and a killed recorder.
 */
#include "platform/image/AviWriter.h"
#include "platform/image/CinepakEncoder.h"
#include "platform/image/CinepakSearch.h"
#include "platform/image/SyntheticFrames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <map>
#include <unistd.h>

using lumora::image::EAviError;
using lumora::image::TAviWriter;
using lumora::image::TCinepakEncoder;
using lumora::image::TCinepakOptions;
using lumora::test::Psnr;
using lumora::test::TCameraScene;
using lumora::test::TDesktopScene;
using lumora::test::TempDir;

namespace {

using TPicture = std::vector<uint8_t>;

// What FFmpeg's demuxer and Cinepak decoder make of a file.
struct TDecoded {
    // False when libavformat could not open the file; every other field then keeps its default.
    bool opened = false;
    int width = 0, height = 0;
    uint32_t tag = 0;
    int64_t headerFrames = 0;
    int decodeErrors = 0;
    std::vector<TPicture> frames;
    std::vector<int> packetSizes;
    std::vector<bool> keyPackets;
};

TDecoded DecodeAvi(const std::string& path)
{
    TDecoded out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    out.opened = true;
    avformat_find_stream_info(fmt, nullptr);
    // Only stream 0 is read, as the video stream.
    AVStream* st = fmt->streams[0];
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
    out.tag = st->codecpar->codec_tag;
    out.headerFrames = st->nb_frames;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_CINEPAK);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Width, height and other codec parameters from the container are copied into the decoder
    // before it is opened.
    avcodec_parameters_to_context(ctx, st->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // Takes every frame the decoder has ready and converts it to tightly packed BGR24 at the
    // header's size; SWS_POINT samples without blending neighbours.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), out.width,
                                       out.height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            TPicture pic(std::size_t(out.width) * out.height * 3);
            uint8_t* dst[4] = {pic.data()};
            const int dstStride[4] = {out.width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            out.frames.push_back(std::move(pic));
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == 0) {
            // Size and key flag are kept for each packet of stream 0, including packets the
            // decoder rejects, which are counted in decodeErrors.
            out.packetSizes.push_back(pkt->size);
            out.keyPackets.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            if (avcodec_send_packet(ctx, pkt) < 0)
                ++out.decodeErrors;
            drain();
        }
        av_packet_unref(pkt);
    }
    // A null packet flushes the decoder, so the frames it still holds are drained too.
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// ffprobe's view of the video stream, key=value.
std::map<std::string, std::string> Probe(const std::string& path)
{
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts frames that decode
    // while nb_frames comes from the header; stderr is merged so error messages arrive as lines
    // too.
    const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,codec_tag_string,r_frame_rate,nb_frames,nb_read_frames,width,height,duration "
                            "-of default=nw=1 '" + path + "' 2>&1";
    std::map<std::string, std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const auto eq = s.find('=');
        // A line without '=' is stored under "error", a later one replacing an earlier one, so
        // tests check probe.count("error") for a clean run.
        out[eq == std::string::npos ? "error" : s.substr(0, eq)] = eq == std::string::npos ? s : s.substr(eq + 1);
    }
    pclose(p);
    return out;
}

template <class Scene>
std::vector<TPicture> Record(const std::string& path, Scene& scene, int width, int height, int frames,
                             const TCinepakOptions& options = {})
{
    std::vector<TPicture> sources;
    TAviWriter writer;
    // Options are assigned before the file is created and before any frame is saved.
    writer.EncoderOptions() = options;
    // 10 frames per second and the cvid tag, later checked as r_frame_rate 10/1 and
    // codec_tag_string cvid.
    writer.CreateAVIFile(path, 10, "cvid");
    for (int t = 0; t < frames; ++t) {
        // Copied because the camera and desktop scenes return a buffer their next Frame call
        // overwrites; rows are packed, stride width*3.
        sources.push_back(scene.Frame(t));
        writer.SaveToAVI(sources.back().data(), width, height, width * 3);
    }
    writer.CloseAVIFile();
    return sources;
}

} // namespace

TEST(CinepakAviTest, EveryFrameDecodesAtQualityInEverySize)
{
    struct Case {
        int width, height, frames;
    } cases[] = {{320, 240, 14}, {640, 480, 12}, {1920, 1080, 6}, {642, 482, 12}, {1, 1, 3}, {7, 5, 3}};
    TempDir dir;
    for (const Case& c : cases) {
        for (const bool camera : {true, false}) {
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     (camera ? " camera" : " desktop");
            // Every case writes the same path, so each recording replaces the previous one.
            const std::string path = dir.File("rec.avi");
            TCinepakOptions options;
            options.KeyInterval = 5;   // key frames after inter frames too
            std::vector<TPicture> sources;
            if (camera) {
                TCameraScene scene(c.width, c.height);
                sources = Record(path, scene, c.width, c.height, c.frames, options);
            } else {
                TDesktopScene scene(c.width, c.height);
                sources = Record(path, scene, c.width, c.height, c.frames, options);
            }
            const TDecoded d = DecodeAvi(path);
            ASSERT_TRUE(d.opened) << what;
            EXPECT_EQ(d.tag, MKTAG('c', 'v', 'i', 'd')) << what;
            EXPECT_EQ(d.width, c.width) << what;
            EXPECT_EQ(d.height, c.height) << what;
            EXPECT_EQ(d.decodeErrors, 0) << what;
            ASSERT_EQ(int(d.frames.size()), c.frames) << what;
            // The camera goal is lower because its added noise of up to 3 levels per byte cannot
            // be reproduced exactly.
            const double goal = camera ? 28.0 : 32.0;
            double worst = 99;
            for (int t = 0; t < c.frames; ++t)
                worst = std::min(worst, Psnr(sources[t].data(), d.frames[t].data(), c.width, c.height));
            if (c.width >= 64) {   // a picture of a few pixels is all edges, beyond 4:2:0 chroma
                EXPECT_GE(worst, goal) << what;
            }
            std::printf("%s: worst frame %.2f dB, %lld bytes\n", what.c_str(), worst,
                        static_cast<long long>(lumora::test::ReadWholeFile(path).size()));

            // ffprobe's header count and decoded count must both equal the frames written.
            auto probe = Probe(path);
            EXPECT_EQ(probe["codec_tag_string"], "cvid") << what;
            EXPECT_EQ(probe["r_frame_rate"], "10/1") << what;
            EXPECT_EQ(probe["nb_frames"], std::to_string(c.frames)) << what;
            EXPECT_EQ(probe["nb_read_frames"], std::to_string(c.frames)) << what;
            EXPECT_EQ(probe.count("error"), 0u) << what << ": " << probe["error"];
        }
    }
}

// Codebooks trained on a nearly flat picture must not hold back the detailed one
// that follows it.
TEST(CinepakAviTest, DetailAfterAFlatPictureIsCodedAsWell)
{
    const int width = 320, height = 240;
    TempDir dir;
    TCameraScene scene(width, height);
    TAviWriter writer;
    writer.CreateAVIFile(dir.File("f.avi"));
    // Flat grey 0x60 except an 8 by 8 pixel patch from camera frame 9: rows 100 to 107, bytes 300
    // to 323 of each row, so pixels 100 to 107.
    TPicture flat(std::size_t(width) * height * 3, 0x60);   // flat but for one small detailed patch
    const TPicture detail = scene.Frame(9);
    for (int y = 100; y < 108; ++y)
        std::copy_n(&detail[std::size_t(y) * width * 3 + 300], 24, &flat[std::size_t(y) * width * 3 + 300]);
    writer.SaveToAVI(flat.data(), width, height, width * 3);
    for (int t = 0; t < 3; ++t)
        writer.SaveToAVI(scene.Frame(t).data(), width, height, width * 3);
    writer.CloseAVIFile();
    const TDecoded d = DecodeAvi(dir.File("f.avi"));
    ASSERT_EQ(d.frames.size(), 4u);
    EXPECT_GE(Psnr(flat.data(), d.frames[0].data(), width, height), 35.0);
    for (int t = 0; t < 3; ++t)
        EXPECT_GE(Psnr(scene.Frame(t).data(), d.frames[t + 1].data(), width, height), 32.0) << "frame " << t;   // about 35 from a fresh start
}

// 1-px lines every 4 px on white, the colour of each line from the given list in
// turn; frame t moves them t px down or right.
struct TLinesScene {
    int width, height;
    bool vertical;
    std::vector<uint32_t> colours;   // 0xRRGGBB
    // Returns a fresh picture by value, so the const scene in the test can use it and copies are
    // not needed.
    TPicture Frame(int t) const
    {
        TPicture p(std::size_t(width) * height * 3, 0xFF);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // at counts from the first line after moving; with t = 1, row 0 gives -1 and is
                // skipped as -1 % 4 is -1, so row 1 carries the first line.
                const int at = (vertical ? x : y) - t;
                if (at % 4 != 0)
                    continue;
                // Line k (at = 4k) gets colours[k % size]: with four colours, rows 0, 4, 8 and 12
                // of frame 0 are black, red, green and blue.
                const uint32_t rgb = colours[std::size_t(at / 4) % colours.size()];
                uint8_t* q = &p[(std::size_t(y) * width + x) * 3];
                q[0] = uint8_t(rgb);
                q[1] = uint8_t(rgb >> 8);
                q[2] = uint8_t(rgb >> 16);
            }
        return p;
    }
};

// Fine patterns on the block grid, which codebooks trained on a part of each block
// smear. The goals are what FFmpeg's own Cinepak encoder makes of the first frame
// as a key frame (libavcodec 59, default options, decoded by its decoder, measured
// once: it needs 0.7 s a frame): the black lines losslessly, the coloured ones at
// 19.26 dB, as 2x2 quarters share their chroma. The second frame, the lines moved
// by 1 px, is an inter frame whose codebooks start from the first frame's.
TEST(CinepakAviTest, FineLinesAreCodedAtLeastAsWellAsByFFmpegsEncoder)
{
    const int width = 640, height = 480;
    struct Case {
        const char* name;
        std::vector<uint32_t> colours;
        double goal;
    } cases[] = {{"black", {0x000000}, 99.0}, {"4 colours", {0x000000, 0xFF0000, 0x00A000, 0x0000FF}, 19.26}};
    TempDir dir;
    for (const Case& c : cases) {
        for (const bool vertical : {false, true}) {
            const std::string what = std::string(c.name) + (vertical ? " vertical" : " horizontal");
            const TLinesScene scene{width, height, vertical, c.colours};
            const std::string path = dir.File("lines.avi");
            // Two frames: the first as a key frame, the second as an inter frame of the moved
            // lines.
            const std::vector<TPicture> sources = Record(path, scene, width, height, 2);
            const TDecoded d = DecodeAvi(path);
            ASSERT_EQ(d.frames.size(), 2u) << what;
            const double first = Psnr(sources[0].data(), d.frames[0].data(), width, height);
            const double moved = Psnr(sources[1].data(), d.frames[1].data(), width, height);
            std::printf("%s: %.2f dB, moved 1 px %.2f dB\n", what.c_str(), first, moved);
            EXPECT_GE(first, c.goal) << what;
            EXPECT_GE(moved, c.goal) << what << ", moved";
        }
    }
}

TEST(CinepakAviTest, OutputIsTheSameForEverySearchFormAndThreadCount)
{
    // A size not divisible by 4 and enough frames for a key frame to follow inter frames at
    // KeyInterval 4.
    const int width = 326, height = 246, frames = 5;
    TCameraScene scene(width, height);
    std::vector<TPicture> pictures;
    for (int t = 0; t < frames; ++t)
        pictures.push_back(scene.Frame(t));
    // Concatenates every frame from one fresh encoder, so any difference shows as unequal vectors.
    auto encode = [&](int threads) {
        TCinepakOptions options;
        options.Threads = threads;
        options.KeyInterval = 4;
        TCinepakEncoder enc(width, height, options);
        std::vector<uint8_t> all;
        for (const auto& p : pictures) {
            auto bytes = enc.Encode(p.data(), width * 3);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    };
    // The SIMD level is process-wide: the level in effect at the start bounds the loop and is
    // restored at the end so later tests run at it.
    const int best = lumora::image::cinepak::SimdLevel();
    const auto reference = encode(1);
    for (int level = 0; level <= best; ++level) {
        lumora::image::cinepak::SetSimdLevel(level);
        // One and three threads must both produce exactly the single-threaded bytes of the
        // starting level.
        EXPECT_EQ(encode(1), reference) << "level " << level;
        EXPECT_EQ(encode(3), reference) << "level " << level;
    }
    lumora::image::cinepak::SetSimdLevel(best);
}

TEST(CinepakAviTest, CreateReplacesAnExistingFileAndRefusesAMissingFolder)
{
    TempDir dir;
    const std::string path = dir.File("old.avi");
    // 100000 bytes of 'x', more than the recording, so a file overwritten but not truncated would
    // keep a tail of them.
    lumora::test::WriteWholeFile(path, std::string(100000, 'x'));
    TDesktopScene scene(320, 240);
    Record(path, scene, 320, 240, 3);
    const TDecoded d = DecodeAvi(path);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.frames.size(), 3u);
    EXPECT_NE(lumora::test::ReadWholeFile(path).find("RIFF"), std::string::npos);
    // No run of 17 'x' bytes may remain anywhere in the file.
    EXPECT_EQ(lumora::test::ReadWholeFile(path).rfind('x' + std::string(16, 'x')), std::string::npos);

    TAviWriter writer;
    try {
        writer.CreateAVIFile(dir.File("missing/rec.avi"));
        FAIL() << "no error";
    } catch (const EAviError& e) {
        // A path in a folder that does not exist is reported with this exception, and the writer
        // stays closed.
        EXPECT_STREQ(e.what(), "unable to create AVI file");
    }
    EXPECT_FALSE(writer.IsOpen());
}

TEST(CinepakAviTest, AppendAndCloseWithoutAFileDoNothing)
{
    TAviWriter writer;
    TPicture pic(320 * 240 * 3, 0x80);
    // With no open file, saving and closing change nothing and count no frames.
    writer.SaveToAVI(pic.data(), 320, 240, 320 * 3);
    writer.CloseAVIFile();
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_EQ(writer.FrameCount(), 0);

    TempDir dir;   // and after a file was closed
    writer.CreateAVIFile(dir.File("a.avi"));
    writer.SaveToAVI(pic.data(), 320, 240, 320 * 3);
    writer.CloseAVIFile();
    const auto size = lumora::test::ReadWholeFile(dir.File("a.avi")).size();
    // After a close the writer has no file again, so a further save and close leave the finished
    // file's size unchanged.
    writer.SaveToAVI(pic.data(), 320, 240, 320 * 3);
    writer.CloseAVIFile();
    EXPECT_EQ(lumora::test::ReadWholeFile(dir.File("a.avi")).size(), size);
}

// The file is replaced only by a recording that gets a frame.
TEST(CinepakAviTest, ARecordingWithoutFramesLeavesThePreviousFileAlone)
{
    TempDir dir;
    const std::string previous = dir.File("previous.avi"), fresh = dir.File("fresh.avi");
    lumora::test::WriteWholeFile(previous, "the user's last recording");
    TAviWriter writer;
    // Opening an existing path and closing without frames must keep its old content.
    writer.CreateAVIFile(previous);
    EXPECT_TRUE(writer.IsOpen());
    writer.CloseAVIFile();
    EXPECT_EQ(lumora::test::ReadWholeFile(previous), "the user's last recording");

    writer.CreateAVIFile(fresh);
    writer.CloseAVIFile();
    // access returns nonzero when the path does not exist.
    EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "a file made for a recording without frames is removed again";
}

namespace {

// One stretch of frames arriving at a fixed interval.
struct TArrivals {
    // count arrivals, each intervalUs microseconds after the previous one.
    int count;
    int64_t intervalUs;
    int width, height;
    int dropEvery = 0;   // every n-th frame does not come (0: none)
    bool skipBefore = false;   // the time before the stretch is left out on purpose
};

} // namespace

// Frames with their times make a recording that plays as long as the frames took
// to come, whatever their pace: repeated where they came late or not at all,
// thinned where they came faster than the file's rate.
TEST(CinepakAviTest, AClockedRecordingPlaysAsLongAsItTook)
{
    // Each expected duration is the time the frames spanned: 150 frames 33.333 ms apart last 5 s,
    // about 50 frames at 10 per second; 20 screen frames 110 ms apart add 2.2 s; the 5 s pause
    // after SkipTime is not counted.
    const struct {
        const char* name;
        int rateFrames, rateSeconds;
        std::vector<TArrivals> arrivals;
        double expectedSeconds;
    } cases[] = {
        {"camera at its rate", 30000, 1001, {{90, 33367, 160, 120}}, 90 * 0.033367},
        {"camera dropping every fourth frame", 30000, 1001, {{90, 33367, 160, 120, 4}}, 90 * 0.033367},
        {"camera faster than the file", 10, 1, {{150, 33333, 160, 120}}, 5.0},
        {"screen between camera stretches", 30, 1,
         {{30, 33333, 160, 120}, {20, 110000, 320, 240}, {30, 33333, 160, 120}}, 1.0 + 2.2 + 1.0},
        {"a pause left out on purpose", 30, 1, {{30, 33333, 160, 120}, {30, 33333, 160, 120, 0, true}}, 2.0},
    };
    TempDir dir;
    TDesktopScene small(160, 120), large(320, 240);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Timestamps are in microseconds and start at 5 s rather than 0; the expected durations
        // depend only on their differences.
        int64_t now = 5'000'000;
        TAviWriter writer;
        writer.CreateAVIFile(dir.File("clocked.avi"));
        writer.SetFrameRate(c.rateFrames, c.rateSeconds);
        int t = 0;
        for (const TArrivals& a : c.arrivals) {
            if (a.skipBefore) {
                writer.SkipTime();
                now += 5'000'000;   // not part of the recording
            }
            // A dropped frame is skipped by continue, yet the loop step still advances now, so its
            // time passes without a frame; dropEvery 4 drops indices 3, 7, 11 and so on.
            for (int i = 0; i < a.count; ++i, now += a.intervalUs) {
                if (a.dropEvery > 0 && i % a.dropEvery == a.dropEvery - 1)
                    continue;
                // The scenes share the counter t, and frame sizes switch between 160x120 and
                // 320x240 within one recording.
                TDesktopScene& scene = a.width == 160 ? small : large;
                writer.SaveToAVI(scene.Frame(t++).data(), a.width, a.height, a.width * 3, now);
            }
        }
        writer.CloseAVIFile();
        auto probe = Probe(dir.File("clocked.avi"));
        EXPECT_EQ(probe.count("error"), 0u) << probe["error"];
        const double played = std::atof(probe["duration"].c_str());
        // 5% tolerance; the written frame count shows how far the writer repeated or thinned
        // frames.
        EXPECT_NEAR(played, c.expectedSeconds, c.expectedSeconds * 0.05) << "frames written " << writer.FrameCount();
        // The header's frame count must match the count the writer reports.
        EXPECT_EQ(std::atoi(probe["nb_frames"].c_str()), writer.FrameCount());
        const TDecoded d = DecodeAvi(dir.File("clocked.avi"));
        EXPECT_EQ(d.decodeErrors, 0);
        EXPECT_FALSE(d.frames.empty());
    }
}

// A full disk ends the recording once, with the reason, and leaves a file that
// plays up to its last whole frame; a new recording starts only when asked for.
TEST(CinepakAviTest, AFullDiskEndsTheRecordingOnceAndTheFilePlays)
{
    // A 64 KiB filesystem; where it cannot be mounted the test is skipped with the reason.
    lumora::test::SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Failure();
    TCameraScene scene(320, 240);
    TAviWriter writer;
    writer.CreateAVIFile(disk.File("full.avi"));
    std::vector<std::string> errors;
    int framesAtFailure = -1;
    // Saving goes on after the failure; since the failure closes the writer, later calls must
    // raise no further errors.
    for (int t = 0; t < 200; ++t) {
        try {
            writer.SaveToAVI(scene.Frame(t).data(), 320, 240, 320 * 3);
        } catch (const EAviError& e) {
            errors.push_back(e.what());
            // FrameCount at the throw is the number of whole frames the file must still play.
            framesAtFailure = writer.FrameCount();
        }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "unable to write AVI file: No space left on device");
    EXPECT_FALSE(writer.IsOpen());
    ASSERT_GT(framesAtFailure, 0);
    writer.CloseAVIFile();   // nothing left to close

    auto probe = Probe(disk.File("full.avi"));
    EXPECT_EQ(probe.count("error"), 0u) << probe["error"];
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(framesAtFailure));
    const TDecoded d = DecodeAvi(disk.File("full.avi"));
    EXPECT_EQ(d.decodeErrors, 0);
    ASSERT_EQ(int(d.frames.size()), framesAtFailure);
    TCameraScene again(320, 240);
    // A fresh scene rebuilds the same pictures for comparison.
    for (int t = 0; t < framesAtFailure; ++t)
        EXPECT_GE(Psnr(again.Frame(t).data(), d.frames[std::size_t(t)].data(), 320, 240), 28.0) << "frame " << t;

    // Space again: the next recording, once started, writes as usual.
    ASSERT_EQ(unlink(disk.File("full.avi").c_str()), 0);
    // The same writer starts a new recording after the error.
    writer.CreateAVIFile(disk.File("next.avi"));
    writer.SaveToAVI(scene.Frame(0).data(), 320, 240, 320 * 3);
    writer.CloseAVIFile();
    EXPECT_EQ(Probe(disk.File("next.avi"))["nb_read_frames"], "1");
}

TEST(CinepakAviTest, LaterFramesOfAnotherSizeFitInsideTheFirstWithTheirAspectOnBlack)
{
    TempDir dir;
    TDesktopScene small(320, 240), large(640, 480);
    TAviWriter writer;
    writer.CreateAVIFile(dir.File("s.avi"));
    // The first frame fixes the file's size at 320x240.
    writer.SaveToAVI(small.Frame(0).data(), 320, 240, 320 * 3);
    writer.SaveToAVI(large.Frame(1).data(), 640, 480, 640 * 3); // the same aspect: fills the frame
    // Flat grey pictures of value 200, one wider and one taller than 4:3.
    const TPicture wide(std::size_t(320) * 120 * 3, 200), tall(std::size_t(100) * 240 * 3, 200);
    writer.SaveToAVI(wide.data(), 320, 120, 320 * 3);
    writer.SaveToAVI(tall.data(), 100, 240, 100 * 3);
    writer.CloseAVIFile();
    const TDecoded d = DecodeAvi(dir.File("s.avi"));
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    ASSERT_EQ(d.frames.size(), 4u);
    EXPECT_EQ(d.decodeErrors, 0);
    // Reads the green byte of pixel (x, y) of a decoded frame.
    auto at = [&](int frame, int x, int y) { return int(d.frames[frame][(std::size_t(y) * 320 + x) * 3 + 1]); };
    // 320x120 is 320x120 inside: rows 60 to 179, black above and below.
    EXPECT_LT(at(2, 160, 20), 30);
    EXPECT_GT(at(2, 160, 120), 170);
    EXPECT_LT(at(2, 160, 220), 30);
    EXPECT_GT(at(2, 5, 64), 170) << "full width";
    // 100x240 is 100x240 inside: columns 110 to 209, black left and right.
    EXPECT_LT(at(3, 40, 120), 30);
    EXPECT_GT(at(3, 160, 120), 170);
    EXPECT_LT(at(3, 280, 120), 30);
    EXPECT_GT(at(3, 160, 4), 170) << "full height";
}

// The frame appended twice while adaptive detection holds costs a few bytes, and
// a key frame that fell due on it comes with the next new picture.
TEST(CinepakAviTest, AnIdenticalFrameIsAFrameOfAFewBytes)
{
    const int width = 1280, height = 800;
    TempDir dir;
    TCameraScene scene(width, height);
    TAviWriter writer;
    // A key frame is due every second frame, so one falls on the third picture, a repeat.
    writer.EncoderOptions().KeyInterval = 2;
    writer.CreateAVIFile(dir.File("same.avi"));
    const TPicture a = scene.Frame(0), b = scene.Frame(1);
    // Pictures a, b, b, b, then a new one: packets 2 and 3 repeat packet 1's picture.
    for (const TPicture* p : {&a, &b, &b, &b})
        writer.SaveToAVI(p->data(), width, height, width * 3);
    writer.SaveToAVI(scene.Frame(2).data(), width, height, width * 3);
    writer.CloseAVIFile();
    const TDecoded d = DecodeAvi(dir.File("same.avi"));
    ASSERT_EQ(d.frames.size(), 5u);
    EXPECT_EQ(d.decodeErrors, 0);
    ASSERT_EQ(d.packetSizes.size(), 5u);
    // The first b differs from a and codes as a normal frame; the repeats must stay under 100
    // bytes and decode to the same picture.
    EXPECT_GT(d.packetSizes[1], 1000);
    EXPECT_LT(d.packetSizes[2], 100);
    EXPECT_LT(d.packetSizes[3], 100);
    EXPECT_EQ(d.frames[2], d.frames[1]);
    EXPECT_EQ(d.frames[3], d.frames[1]);
    // The key frame due on a repeat comes with frame 4, the next new picture.
    EXPECT_EQ(d.keyPackets, (std::vector<bool>{true, false, false, false, true}));
    EXPECT_GE(Psnr(scene.Frame(2).data(), d.frames[4].data(), width, height), 28.0);
    auto probe = Probe(dir.File("same.avi"));
    EXPECT_EQ(probe["nb_read_frames"], "5");
    EXPECT_EQ(probe.count("error"), 0u) << probe["error"];
}

TEST(CinepakAviTest, TheRecordingPlaysAtTheRateSetBeforeItsFirstFrame)
{
    TempDir dir;
    TDesktopScene scene(160, 120);
    // 50/2 is expected as 25/1, and 0/1 and 5000/1 as 10/1; durations are 15 frames at the shown
    // rate, e.g. 15 / 25 = 0.6 s.
    const struct {
        int frames, seconds;
        const char* shown;
        double duration; // of 15 frames
    } cases[] = {{30000, 1001, "30000/1001", 15 * 1001 / 30000.0}, {25, 1, "25/1", 0.6}, {50, 2, "25/1", 0.6},
                 {0, 1, "10/1", 1.5}, {5000, 1, "10/1", 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TAviWriter writer;
        writer.CreateAVIFile(dir.File("r.avi"));
        writer.SetFrameRate(c.frames, c.seconds);
        for (int t = 0; t < 15; ++t) {
            writer.SaveToAVI(scene.Frame(t).data(), 160, 120, 160 * 3);
            writer.SetFrameRate(1, 1); // too late: the header is written
        }
        writer.CloseAVIFile();
        auto probe = Probe(dir.File("r.avi"));
        EXPECT_EQ(probe["r_frame_rate"], c.shown);
        EXPECT_EQ(probe["nb_read_frames"], "15");
        // Duration must match within 1 ms.
        EXPECT_NEAR(std::atof(probe["duration"].c_str()), c.duration, 0.001) << probe["duration"];
    }
}

// A recorder killed in the middle of a recording leaves a file that plays up to
// its last complete frame.
TEST(CinepakAviTest, ARecordingCutShortByACrashPlaysUpToItsLastFrame)
{
    TempDir dir;
    const std::string path = dir.File("crash.avi");
    // The child records frames endlessly, sending FrameCount through the progress descriptor after
    // each frame and stopping once that write fails; the assertion below needs at least 25
    // reported frames.
    const int64_t reported = lumora::test::RunChildUntilKilled(
        [&](int progress) {
            TCameraScene scene(320, 240);
            TAviWriter writer;
            // Key frames every 7 frames put inter frames between them, which must decode from
            // earlier ones.
            writer.EncoderOptions().KeyInterval = 7;
            writer.CreateAVIFile(path);
            for (int t = 0;; ++t) {
                writer.SaveToAVI(scene.Frame(t).data(), 320, 240, 320 * 3);
                const int64_t n = writer.FrameCount();
                if (write(progress, &n, sizeof n) != sizeof n)
                    return;
            }
        },
        25);
    ASSERT_GE(reported, 25);

    const TDecoded d = DecodeAvi(path);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.decodeErrors, 0);
    // Every frame reported as written must decode, and the header's frame count must cover them
    // too.
    EXPECT_GE(int(d.frames.size()), reported);
    EXPECT_GE(d.headerFrames, reported);
    TCameraScene scene(320, 240);
    for (std::size_t t = 0; t < d.frames.size(); ++t)
        EXPECT_GE(Psnr(scene.Frame(int(t)).data(), d.frames[t].data(), 320, 240), 28.0) << "frame " << t;
    auto probe = Probe(path);
    EXPECT_EQ(probe.count("error"), 0u) << probe["error"];
    // ffprobe must decode exactly as many frames as libavcodec did.
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(d.frames.size()));
}

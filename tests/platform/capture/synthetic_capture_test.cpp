// The synthetic device that stands in for a camera in the window tests.
#include "platform/capture/SyntheticCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using lumora::capture::SyntheticCapture;
using lumora::test::WaitUntil;

TEST(SyntheticCaptureTest, MovingFramesOfTheSetSizeUntilPausedOrUnplugged)
{
    // The device list holds one camera named Cam offering YUYV at 64x48 and at 160x120, with two
    // input names.
    SyntheticCapture cap({{"Cam", {{"YUYV", 64, 48, 64, 48}, {"YUYV", 160, 120, 160, 120}}, {"In 1", "In 2"}, {}}});
    ASSERT_EQ(cap.VideoInputs(), std::vector<std::string>{"Cam"});
    cap.SetVideoInput(0);
    cap.SetEnableSampleGrabber(true);
    cap.Connect();
    cap.SetCurrentVideoFormat(160, 120, "");
    lumora::image::TIEBitmap frame, previous;
    int frames = 0, changed = 0;
    std::vector<std::string> errors;
    cap.OnNewFrame = [&] {
        if (!cap.GetSample(frame))
            return;
        // Only the second frame onward can count as changed, when its size or any byte differs
        // from the frame before; four frames therefore give at most three changes.
        changed += frames > 0
                   && (frame.ByteSize() != previous.ByteSize()
                       || std::memcmp(frame.Bits(), previous.Bits(), frame.ByteSize()) != 0);
        previous.Assign(frame);
        ++frames;
    };
    cap.OnError = [&](const std::string& e) { errors.push_back(e); };
    cap.Run();
    ASSERT_TRUE(WaitUntil([&] { return frames >= 4; }));
    EXPECT_EQ(frame.Width(), 160);
    // 160 x 120 pixels at 3 bytes each is 57,600 bytes.
    EXPECT_EQ(frame.ByteSize(), 160u * 120 * 3);
    EXPECT_GE(changed, 2) << "the pattern moves";
    cap.Pause();
    EXPECT_FALSE(cap.Running());
    cap.Run();
    // Unplugging while running must reach OnError exactly once; the count is checked after
    // Disconnect so that a late second report would still be caught.
    cap.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }));
    cap.Disconnect();
    EXPECT_EQ(errors.size(), 1u);
}

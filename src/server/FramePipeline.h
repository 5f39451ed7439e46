#pragma once
// The server's frame road as a plain object: each frame, from the camera or the
// screen, is measured against the reference, shown as a level and a graph
// column, decided on by the detection method, stamped, recorded and, when sent,
// encoded as JPEG and handed to the viewers. It owns the detection state and the
// working pictures; its results leave through seams (the window's views, Timer1,
// the AVI recording, the viewers' slot), so it runs without a window.
// Everything here belongs to the user-interface thread.
#include "platform/image/AviWriter.h"
#include "platform/image/IEBitmap.h"
#include "platform/image/ImageSimilarity.h"
#include "platform/image/Jpeg.h"
#include "platform/image/SimilarityWorker.h"
#include "server/FrameLogic.h"

#include <QColor>
#include <QRect>
#include <QDateTime>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lumora {

// The settings that frame processing reads, copied from their controls
// whenever one of them changes, so that a frame asks no widget.
struct TFrameSettings {
    int ReferenceMode = 0;        // ComboBox5
    int SendSeconds = 0;          // SendTimeEdit
    int LevelEnd = 100;           // TrackBar2: SelEnd
    int LevelThumb = 95;          // TrackBar2: Position
    int DatePosition = 0;         // ComboBoxTimeStampPosition
    int DateSize = 0;             // ComboBoxTimeStampSize
    QColor DateColour;            // ComboBoxTimeStampColor
    int CommentPosition = 0;      // ComboBoxComment
    int CommentSize = 0;          // ComboBoxSize
    QColor CommentColour;         // ColorBoxCommentColor
    QString Comment;              // EditComment
    int JpegQuality = 50;         // JpegQualityEdit
    int JpegSmooth = 0;           // JpegSmoothEdit
    int ScreenSource = 0;         // ComboBoxScreenCaptureSource
    bool Record = false;          // IsRecCamCheckBox
    int RecordMode = -1;          // ComboBox3 (-1 counts as 0, "always")
};

// Where a frame's results are shown: the main window's views, track bar and
// status panel in the program.
class IFrameView {
public:
    virtual ~IFrameView() = default;
    // ImageEnView1: the frame, stamped.
    virtual void ShowLive(const lumora::image::TIEBitmap& frame) = 0;
    // ImageEnView2: the difference map (a hidden page ignores the repaint).
    virtual void ShowDifference(const lumora::image::TIEBitmap& map) = 0;
    // ImageEnView3: its size decides the graph's; then the graph with its new column.
    virtual QSize GraphViewSize() const = 0;
    virtual void ShowGraph(const lumora::image::TIEBitmap& graph) = 0;
    // TrackBar2's selection: the level shown.
    virtual void ShowLevel(int shown) = 0;
    // Status panel 1: PauseText, RecordingText or LearningText.
    virtual void ShowSendState(const char* text) = 0;
    // The recording ended on a failed write; shown after the frame, which goes on.
    virtual void ShowRecordingError(const std::string& message) = 0;
};

// Timer1: the learning time and the hold time of adaptive detection.
class IHoldTimer {
public:
    virtual ~IHoldTimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
};

// The stream's AVI recording.
class IFrameRecorder {
public:
    virtual ~IFrameRecorder() = default;
    // Appends the frame at the place its capture time (SteadyMicros) gives;
    // nothing while no file is open. Raises image::EAviError when a write fails:
    // the recording has then ended at its last whole frame.
    virtual void AppendFrame(const lumora::image::TIEBitmap& frame, std::int64_t capturedUs) = 0;
    // The frame is left out on purpose: the recording closes up over its time.
    virtual void SkipFrame() = 0;
};

// The recording through an AVI writer.
class TAviFrameRecorder final : public IFrameRecorder {
public:
    explicit TAviFrameRecorder(lumora::image::TAviWriter& writer) : writer_(writer) {}
    void AppendFrame(const lumora::image::TIEBitmap& frame, std::int64_t capturedUs) override
    {
        writer_.SaveToAVI(frame.Bits(), frame.Width(), frame.Height(), frame.RowLen(), capturedUs);
    }
    void SkipFrame() override { writer_.SkipTime(); }

private:
    lumora::image::TAviWriter& writer_;
};

// The viewers' slot: the newest picture, and the flag that offers it to every viewer.
class IPictureOutlet {
public:
    virtual ~IPictureOutlet() = default;
    virtual void StoreFrame(std::span<const std::uint8_t> jpeg) = 0;
    virtual void MarkFrameReady(bool value) = 0;
};

class TFramePipeline {
public:
    // The local date and time, for the stamps, the idle send and LastSendTime.
    using TClock = std::function<QDateTime()>;
    // Without a clock, the system's. The seams must outlive the pipeline.
    TFramePipeline(IFrameView& view, IHoldTimer& timer1, IFrameRecorder& recorder, IPictureOutlet& outlet,
                   TClock clock = {});
    TFramePipeline(const TFramePipeline&) = delete;
    TFramePipeline& operator=(const TFramePipeline&) = delete;

    // Examines, stamps, records and hands off one frame, a 24-bit picture that
    // the stamps are drawn onto. capturedUs: when it was captured (SteadyMicros),
    // its place in the recording. screenOnly: the stream takes the screen only,
    // which is never recorded. An exception ends the frame at its step; the
    // steps before keep their effect.
    void ProcessFrame(lumora::image::TIEBitmap& frame, std::int64_t capturedUs, bool screenOnly);
    // Adds one column to the graph, coloured by the last decision.
    void DrawSimilarityGraph(double similarity);
    // Timer1's tick: ends learning or the hold.
    void Timer1Timer();

    // What a stream start does: the references are rebuilt from the next frame
    // and adaptive detection learns anew; SendState, Timer1 and LastSendTime stay.
    void ResetDetection();
    // A new detection method (RadioGroup1's index); the references are rebuilt.
    void SetDetectionMode(std::uint8_t mode);
    // A new reference mode: the references are rebuilt from the next frame.
    void RebuildReferences() { ReferenceState = -1; }

    TFrameSettings Settings;

    // Detection state.
    lumora::image::TIEBitmap ReferenceBitmap; // the last sent frame, or one of the two latest
    lumora::image::TIEBitmap PreviousBitmap;  // the other of the two latest
    std::int32_t ReferenceState = 0;  // -1: rebuild the references from the next frame
    double AdaptiveThreshold = 0;     // the sum of the samples while learning, their mean afterwards
    bool Learning = false;
    std::int32_t LearningCount = 0;
    std::uint8_t SendState = 0;       // 0 pause, 1 learning, 2 recording
    std::uint8_t DetectionMode = 0;   // 0 fixed, 1 adaptive, 2 none
    QDateTime LastSendTime;           // when a picture was last stored for the viewers
    int ShownLevel = 100;             // the level shown, which rises by at most 10 a frame

    // The working pictures the views show.
    const lumora::image::TIEBitmap& DiffBitmap() const { return diff_; }
    const lumora::image::TIEBitmap& GraphBitmap() const { return graph_; }

private:
    // Step 1a's references for the frame: the pictures to measure, and the
    // picture that is to take a copy of the frame beside the stamps and JPEG
    // (sized, not yet filled), or none when the copies are made here.
    lumora::image::TIEBitmap* SetUpReferences(const lumora::image::TIEBitmap& frame, bool beside,
                                              const lumora::image::TIEBitmap*& first,
                                              const lumora::image::TIEBitmap*& second);
    // The date's text from the clock, the stamps made ready for the frame; the
    // parts of the frame they will change (the date's, the comment's).
    using TStampAreas = std::array<QRect, 2>;
    TStampAreas PrepareStamps(const lumora::image::TIEBitmap& frame);
    // The stamps as prepared.
    void DrawStamps(lumora::image::TIEBitmap& frame);
    void EncodeFrame(const lumora::image::TIEBitmap& frame);
    void AppendFrameToAvi(const lumora::image::TIEBitmap& frame, std::int64_t capturedUs);
    void HandOffFrame();

    IFrameView& view_;
    IHoldTimer& timer1_;
    IFrameRecorder& recorder_;
    IPictureOutlet& outlet_;
    TClock clock_;

    lumora::image::TIEBitmap diff_;   // the difference map, 8-bit gray
    lumora::image::TIEBitmap graph_;  // the similarity graph
    // The live view's processor, bound to the frame in hand.
    lumora::image::TImageEnProc liveProc_;
    // While frames are being sent, the next one's stamps and JPEG are made
    // while this copies the frame where it is kept and measures its similarity;
    // the pictures it writes and reads wait for it.
    lumora::image::TSimilarityWorker measure_;
    lumora::image::TIEBitmap unstamped_;  // the frame before its stamps, for the measure beside the JPEG
    TStamp dateStamp_, commentStamp_;     // their glyphs, rendered when their text or look changes
    QString dateText_;                    // the date stamp's text, of dateSecond_
    std::int64_t dateSecond_ = 0;
    lumora::image::TJpegEncoder jpeg_;    // reused for every sent frame
    std::vector<std::uint8_t> jpegStream_; // the encoded frame; capacity kept between frames
};

} // namespace lumora

#pragma once
// The server's main window: capture, motion detection, stamping, recording and
// sending controls, the server log, the status bar and the two timers.
//
// The window's behaviour is spread over several files by topic:
//   LumoServerMainUnit.cpp  component tree, creation, show, close, small handlers
//   LumoServerCapture.cpp   capture devices, formats and the distribute/screen buttons
//   LumoServerFrames.cpp    the frame and timer handlers over the frame pipeline (FramePipeline.h)
//   LumoServerSettings.cpp  LoadSettings / SaveSettings
// Everything here runs in the user-interface thread.
#include <QImage>
#include <QMainWindow>
#include <QString>

#include "platform/capture/VideoCapture.h"
#include "platform/image/AviWriter.h"
#include "platform/image/IEBitmap.h"
#include "platform/screen/ScreenCapture.h"
#include "server/FramePipeline.h"
#include "server/ProcessPriority.h"
#include "server/ServerLog.h"
#include "server/StreamControl.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;
class TServerSetForm;
namespace lumora {
class TIniSettings;
}

namespace lumora {
class TColorBox;
class TFileNameEdit;
class TFormSize;
class TImageEnView;
class TRadioGroup;
class TTrackBar;
class TViewerRegistry;
class IStreamSound;
} // namespace lumora

// The main window is also the log of the network service: its memo and status panel 4.
class TLumoMainForm : public QMainWindow, public lumora::IServerLog {
    Q_OBJECT
public:
    // argv[1], when given, names the INI file. Sent pictures go to viewers
    // (none: nowhere).
    TLumoMainForm(int argc, char** argv, lumora::TViewerRegistry* viewers = nullptr, QWidget* parent = nullptr);
    ~TLumoMainForm() override;

    // The program's other windows, once it has created them (nullptr: none).
    // The network window is shown out of sight with this one and asked for port
    // changes; the sound window is shown by the sound settings button, and the
    // stream starts and stops its sound.
    void SetNetworkWindow(TServerSetForm* form) { networkWindow_ = form; }
    void SetSoundWindow(QWidget* window, lumora::IStreamSound* sound);
    lumora::IStreamSound& StreamSound() const { return *sound_; }

    // The network service's log: the memo of the server page and status panel 4.
    void AddLogLines(const QStringList& lines, std::int64_t droppedBefore) override;
    void ShowServerStatus(const QString& text) override;
    QString ServerStatus() const override;

    // --- components (objectName = the field name) ---------------------------
    QWidget* Panel1 = nullptr;               // left column, width 300 (a setting)
    QWidget* Panel6 = nullptr;               // top of Panel1, height 48
    QToolButton* SpeedButton1 = nullptr;     // "配信(&E)": toggle; down while streaming
    QToolButton* SpeedButton2 = nullptr;     // "スクリーン": toggle; disabled at design
    QToolButton* SpeedButton3 = nullptr;     // "ホーム(&H)": home page
    QTabWidget* PageControl2 = nullptr;      // tabs at the bottom: TabSheet3, TabSheet6, TabSheet4
    QWidget* TabSheet3 = nullptr;            // "設定(&O)"
    QGroupBox* GroupCamera = nullptr;        // "カメラ(&C)", Tag 99
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;          // capture devices
    QLabel* Label5 = nullptr;
    QListWidget* ListBox1 = nullptr;         // video formats of the chosen device
    QLabel* Label8 = nullptr;
    QComboBox* ComboBox2 = nullptr;          // input sources of the device
    QPushButton* BitBtn1 = nullptr;          // "カメラ設定"
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* IsRecCamCheckBox = nullptr;   // "録画"
    QComboBox* ComboBox3 = nullptr;          // AVI recording mode, index -1 at design (counts as 0)
    lumora::TFileNameEdit* AviFilenameEdit = nullptr;
    QGroupBox* GroupBox1 = nullptr;          // "処理"
    lumora::TRadioGroup* RadioGroup1 = nullptr; // detection method: 0 fixed, 1 adaptive, 2 none
    QComboBox* ComboBox5 = nullptr;          // reference image: 0 last sent, 1 previous frame
    QLabel* Label7 = nullptr;
    QSpinBox* SendTimeEdit = nullptr;        // idle send interval [s], 0..3600
    QLabel* Label2 = nullptr;
    QSpinBox* JpegQualityEdit = nullptr;     // 0..100, 50
    QLabel* Label3 = nullptr;
    QSpinBox* JpegSmoothEdit = nullptr;      // 0..100, 0
    QCheckBox* SoundCheck = nullptr;         // "音声を含める", ticked at design
    QPushButton* BitBtn2 = nullptr;          // "音声設定"
    QLabel* Label6 = nullptr;
    QComboBox* ComboBox4 = nullptr;          // process priority, editable, Tag 99
    QWidget* TabSheet6 = nullptr;            // "画面(&S)"
    QGroupBox* GroupBoxTimeStamp = nullptr;  // "日時"
    QComboBox* ComboBoxTimeStampPosition = nullptr; // 0 none .. 6 bottom right; 1 at design
    QComboBox* ComboBoxTimeStampSize = nullptr;     // 0 smaller, 1 normal, 2 larger
    lumora::TColorBox* ComboBoxTimeStampColor = nullptr;
    QGroupBox* GroupBox2 = nullptr;          // "コメント"
    QComboBox* ComboBoxComment = nullptr;    // position, 0 at design
    QComboBox* ComboBoxSize = nullptr;
    lumora::TColorBox* ColorBoxCommentColor = nullptr;
    QLineEdit* EditComment = nullptr;
    QGroupBox* GroupBox4 = nullptr;          // "スクリーンキャプチャ"
    QComboBox* ComboBoxScreenCaptureSource = nullptr; // 0 desktop, 1 foreground window, 2 its client area
    QWidget* TabSheet4 = nullptr;            // "サーバー"
    QWidget* Panel4 = nullptr;
    QPushButton* PortButton = nullptr;       // "Port設定...", Tag 99
    QSplitter* Splitter1 = nullptr;
    QPlainTextEdit* ServerMemo = nullptr;    // the server log
    QWidget* Panel2 = nullptr;               // client area right of Panel1
    QSplitter* Splitter2 = nullptr;          // between Panel3 and PageControl1
    QWidget* Panel3 = nullptr;               // level and graph strip, height 90 (a setting: Splitter2 sizes)
    lumora::TTrackBar* TrackBar2 = nullptr;  // Position: threshold; SelStart: level shown
    lumora::TImageEnView* ImageEnView3 = nullptr; // similarity graph
    QTabWidget* PageControl1 = nullptr;      // tabs at the bottom: TabSheet1, TabSheet2
    QWidget* TabSheet1 = nullptr;            // "カメラ(&C)"
    lumora::TImageEnView* ImageEnView1 = nullptr; // live picture
    QWidget* TabSheet2 = nullptr;            // "差分(&D)"
    lumora::TImageEnView* ImageEnView2 = nullptr; // difference map
    std::array<QLabel*, 5> StatusBar1Panels{};    // StatusBar1: five panels of at least 100 pixels
    lumora::TFormSize* FormSize1 = nullptr;  // geometry in section LumoMainForm
    QTimer* Timer1 = nullptr;                // 1000 ms, off: learning and hold time
    QTimer* Timer2 = nullptr;                // 100 ms, off: screen capture tick

    // --- the window's own fields ----------------------------------------------
    int SavedCameraIndex = 0;        // [ComboBox1] ItemIndex, applied at first show
    int SavedFormatIndex = 0;        // [ListBox1] ItemIndex, applied at first show
    std::string IniFileName;         // first argument, or the program path with ".ini"

    // --- methods and handlers ---------------------------------------------------
    void EnableTaggedControls(bool value);
    void SetStatusText(const QString& text, int index);
    QString StatusText(int index) const;

    void PortButtonClick();
    void RadioGroup1Click();
    void ComboBox5Change();
    void TrackBar2Change();
    void BitBtn2Click();
    void SpeedButton3Click();

    // LumoServerSettings.cpp
    void LoadSettings();
    void SaveSettings();
    // Every setting of the window, bound to its control, in the file's order.
    lumora::TIniSettings Settings();

    // LumoServerCapture.cpp
    // The live view's capture wrapper: created at the first use; its frames arrive
    // through ImageEnView1DShowNewFrame.
    lumora::capture::TVideoCapture& VideoCapture();
    QStringList CaptureDeviceNames();
    void ConnectCamera();
    void DisconnectCamera();
    void StartCamera();
    void StopCamera();
    void RefreshVideoFormats();
    void ComboBox1Change();
    void ComboBox2Change();
    void BitBtn1Click();
    // The three handlers only drive the stream control.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SoundCheckClick();
    // The stream's AVI file (written by the live view's AVI writer).
    void CreateAviFile();
    void CloseAviFile();
    bool AviFileOpen() const;
    // The stream's state (ScreenOnly, SavedPriorityClass), its start and stop.
    std::unique_ptr<lumora::TStreamControl> StreamControl;

    // LumoServerFrames.cpp: each handler hands its frame or tick to the pipeline.
    void ImageEnView1DShowNewFrame();
    void ProcessFrame();
    void DrawSimilarityGraph(double similarity);
    void Timer1Timer();
    void Timer2Timer();
    // ImageEnView1's picture, shown without a copy: the frame being processed,
    // and when it was captured (SteadyMicros).
    lumora::image::TIEBitmap LiveBitmap;
    std::int64_t LiveCapturedUs = 0;
    // ImageEnView1's AVI output: the stream control creates and closes the file,
    // frame processing appends to it (nothing while no file is open).
    lumora::image::TAviWriter AviWriter;

private:
    // The window's side of the pipeline's seams.
    class TFrameViewSeam final : public lumora::IFrameView {
    public:
        explicit TFrameViewSeam(TLumoMainForm& form) : form_(form) {}
        void ShowLive(const lumora::image::TIEBitmap& frame) override;
        void ShowDifference(const lumora::image::TIEBitmap& map) override;
        QSize GraphViewSize() const override;
        void ShowGraph(const lumora::image::TIEBitmap& graph) override;
        void ShowLevel(int shown) override;
        void ShowSendState(const char* text) override;
        void ShowRecordingError(const std::string& message) override;

    private:
        TLumoMainForm& form_;
    };
    class TTimer1Seam final : public lumora::IHoldTimer {
    public:
        explicit TTimer1Seam(TLumoMainForm& form) : form_(form) {}
        void Start() override;
        void Stop() override;
        bool Active() const override;

    private:
        TLumoMainForm& form_;
    };
    // Sent pictures go to the viewers' registry, when there is one.
    class TFrameSlotOutlet final : public lumora::IPictureOutlet {
    public:
        explicit TFrameSlotOutlet(TLumoMainForm& form) : form_(form) {}
        void StoreFrame(std::span<const std::uint8_t> jpeg) override;
        void MarkFrameReady(bool value) override;

    private:
        TLumoMainForm& form_;
    };
    TFrameViewSeam FrameView{*this};
    TTimer1Seam Timer1Seam{*this};
    lumora::TAviFrameRecorder FrameRecorder{AviWriter};
    TFrameSlotOutlet FrameOutlet{*this};

public:
    // The frame road: detection state, working pictures and the settings copy.
    lumora::TFramePipeline Pipeline{FrameView, Timer1Seam, FrameRecorder, FrameOutlet};

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateComponents();
    void ConnectHandlers();
    void FormCreate(int argc, char** argv);
    void FormShow();
    void FormClose();
    void SetTabSheetVisible(QTabWidget* pages, QWidget* sheet, bool visible);

    // LumoServerCapture.cpp: what the stream control reaches of the window.
    class StreamWindow final : public lumora::IStreamCamera, public lumora::IStreamAviFile, public lumora::IStreamControls {
    public:
        explicit StreamWindow(TLumoMainForm& form) : form_(form) {}
        bool FormatListed() const override;
        void StartCamera() override;
        void StopCamera() override;
        void PauseCamera() override;
        void RunCamera() override;
        lumora::capture::TFrameRate CameraFrameRate() override;
        void CreateAviFile() override;
        void SetAviFrameRate(lumora::capture::TFrameRate rate) override;
        bool AviFileOpen() const override;
        void CloseAviFile() override;
        bool SoundIncluded() const override;
        bool RecordAvi() const override;
        lumora::TPriorityClass ChosenPriority() const override;
        void SetScreenTimer(bool on) override;
        void EnableTaggedControls(bool enabled) override;
        void EnableScreenButton(bool enabled) override;
        void ReleaseScreenButton() override;
        void ShowPage(lumora::TStreamPage page) override;
        void SetWaitCursor(bool wait) override;

    private:
        TLumoMainForm& form_;
    };
    void BuildStreamControl();
    std::unique_ptr<StreamWindow> streamWindow_;
    lumora::TSystemPriority processPriority_;

    bool shown_ = false;
    lumora::TViewerRegistry* viewers_ = nullptr;
    TServerSetForm* networkWindow_ = nullptr;
    QWidget* soundWindow_ = nullptr;
    std::unique_ptr<lumora::IStreamSound> noSound_; // stands in while there is no sound window
    lumora::IStreamSound* sound_ = nullptr;         // never null

    // LumoServerFrames.cpp; all of it belongs to the user-interface thread.
    void ShowPicture(lumora::TImageEnView* view, const lumora::image::TIEBitmap& picture);
    // Wrappers of the views' pictures (the live view's row buffers take turns);
    // each wraps rows that may since have gone, and is used only while it
    // matches a picture's rows as they are.
    std::array<QImage, 8> pictureWraps_;
    std::size_t nextPictureWrap_ = 0;
    // Pipeline.Settings follows the controls through their change signals.
    void ConnectFrameSettings();
    void UpdateFrameSettings();
    std::unique_ptr<lumora::screen::TScreenCapturer> ScreenCapturer; // opened at the first screen tick
    std::unique_ptr<lumora::capture::TVideoCapture> DShow; // UI thread; see VideoCapture()
};

// The caption text before the INI file name.
inline constexpr const char* ServerCaptionPrefix = "Kiri's Lumora Server 1.07 - [";

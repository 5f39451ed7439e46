/*
 * Builds the server's main window in code and carries it from start to close. The constructor
 * creates every widget under a fixed object name, builds the stream control on those widgets,
 * connects the handlers (each wrapped by Guarded), and then runs FormCreate, which loads the ini
 * settings while the frame-settings signals are already connected. The first show fills the device
 * and format lists. Closing stops a running stream, writes the log beside the ini file, and saves
 * the settings and geometry in one ini update. Between those points, the handlers here cover the
 * port dialog, the detection method, the threshold tooltip, the sound window and the home page.
 */
#include "server/LumoServerMainUnit.h"

#include "common/Errors.h"
#include "common/HomePage.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "platform/shell/OpenURL.h"
#include "server/CommonU.h"
#include "server/FrameLogic.h"
#include "server/ServerSetUnit.h"
#include "server/ServerLog.h"
#include "server/StreamSound.h"
#include "widgets/HandlerGuard.h"
#include "widgets/KeyboardFocus.h"
#include "widgets/NamedControls.h"
#include "widgets/StatusPanels.h"
#include "widgets/TColorBox.h"
#include "widgets/TDropDownCombo.h"
#include "widgets/TFileNameEdit.h"
#include "widgets/TFormSize.h"
#include "widgets/TImageEnView.h"
#include "widgets/TRadioGroup.h"
#include "widgets/TTrackBar.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>


namespace {

// The sound of a stream while the program has no sound window: none.
class TNoSound final : public lumora::IStreamSound {
public:
    // Every query reports no sound: not running, not recording, and an empty WAV name. Every
    // action does nothing, so the stream control can call its sound seam without checking whether
    // a sound window exists.
    bool Running() const override { return false; }
    bool RecordChecked() const override { return false; }
    std::string WavFileName() const override { return {}; }
    void StartSound(const std::string&) override {}
    void StopSound() override {}
    void SetControlsEnabled(bool) override {}
};

using lumora::Make;
using lumora::Named;

// Box picks the class, for example TDropDownCombo for the lists that take typed text. An index of
// -1 leaves no item selected, which ComboBox3 relies on.
template <typename Box = QComboBox>
QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items, int index)
{
    auto* box = Make<Box>(parent, name);
    box->addItems(items);
    box->setCurrentIndex(index);
    return box;
}

// The buddy is the control that the caption's & accelerator gives focus to.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QWidget* buddy)
{
    auto* label = Make<QLabel>(parent, name, caption);
    label->setBuddy(buddy);
    lumora::FollowBuddyEnabled(label);
    return label;
}

// The range is set before the value because a QSpinBox clamps a new value to its current range,
// which is 0 to 99 by default. Setting the value first would turn a default above 99 into 99.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int min, int max, int value)
{
    auto* spin = Make<QSpinBox>(parent, name);
    spin->setRange(min, max);
    spin->setValue(value);
    return spin;
}

// Expanding vertically lets the buttons fill the 48-pixel-high Panel6. The 64-pixel minimum width
// keeps the captions readable.
QToolButton* MakeSpeedButton(QWidget* parent, const char* name, const QString& caption, bool toggle)
{
    auto* b = Make<QToolButton>(parent, name);
    b->setText(caption);
    b->setCheckable(toggle);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    b->setMinimumWidth(64);
    return b;
}

// Tabs are appended in call order, so each page's tab index follows the order of the MakePage
// calls on the same QTabWidget.
QWidget* MakePage(QTabWidget* pages, const char* name, const QString& caption)
{
    auto* page = Make<QWidget>(pages, name);
    pages->addTab(page, caption);
    return page;
}

// The date and the comment share these lists, so a position or size index means the same thing for
// both stamps. Position index 0 is the "none" entry.
const QStringList StampPositions{QStringLiteral("無し"), QStringLiteral("左上"), QStringLiteral("中央上"),
                                 QStringLiteral("右上"), QStringLiteral("左下"), QStringLiteral("中央下"),
                                 QStringLiteral("右下")};
const QStringList StampSizes{QStringLiteral("小さめ"), QStringLiteral("普通"), QStringLiteral("大きめ")};

} // namespace

// The order matters. sound_ starts at TNoSound so that BuildStreamControl has a sound seam before
// any SetSoundWindow. The widgets exist before the stream control, whose StreamWindow reaches
// them. The handlers are connected before FormCreate, so values set while loading the settings
// reach the pipeline's settings copy.
TLumoMainForm::TLumoMainForm(int argc, char** argv, lumora::TViewerRegistry* viewers, QWidget* parent)
    : QMainWindow(parent), viewers_(viewers), noSound_(std::make_unique<TNoSound>()), sound_(noSound_.get())
{
    setObjectName(QStringLiteral("LumoMainForm"));
    setWindowTitle(QStringLiteral("Kiri's Lumora Server"));
    CreateComponents();
    BuildStreamControl();
    // This matches FormSize1's design position. Restore in FormCreate may then move or resize the
    // window.
    setGeometry(310, 150, 800, 632);
    ConnectHandlers();
    FormCreate(argc, argv);
}

TLumoMainForm::~TLumoMainForm() = default;

// A null sound falls back to TNoSound. The stream control is handed the new seam, because it was
// given *sound_ as it stood when the control was built.
void TLumoMainForm::SetSoundWindow(QWidget* window, lumora::IStreamSound* sound)
{
    soundWindow_ = window;
    sound_ = sound != nullptr ? sound : noSound_.get();
    StreamControl->SetSound(*sound_);
}

void TLumoMainForm::AddLogLines(const QStringList& lines, std::int64_t droppedBefore)
{
    lumora::AppendLogLines(*ServerMemo, lines, droppedBefore);
}

// Status panel 4 holds the server's state. The other files use panel 0 for the format, 1 for the
// send state and 2 for the frame time.
void TLumoMainForm::ShowServerStatus(const QString& text)
{
    SetStatusText(text, 4);
}

QString TLumoMainForm::ServerStatus() const
{
    return StatusText(4);
}

void TLumoMainForm::CreateComponents()
{
    auto* client = Make<QWidget>(this, "ClientArea");
    setCentralWidget(client);
    auto* clientLayout = new QHBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);

    // Left column: the buttons and the settings pages.
    Panel1 = Make<QWidget>(client, "Panel1");
    Panel1->setFixedWidth(300);
    clientLayout->addWidget(Panel1);
    auto* panel1Layout = new QVBoxLayout(Panel1);
    panel1Layout->setContentsMargins(0, 0, 0, 0);

    Panel6 = Make<QWidget>(Panel1, "Panel6");
    Panel6->setFixedHeight(48);
    panel1Layout->addWidget(Panel6);
    auto* panel6Layout = new QHBoxLayout(Panel6);
    panel6Layout->setContentsMargins(2, 2, 2, 2);
    SpeedButton1 = MakeSpeedButton(Panel6, "SpeedButton1", QStringLiteral("配信(&E)"), true);
    SpeedButton2 = MakeSpeedButton(Panel6, "SpeedButton2", QStringLiteral("スクリーン"), true);
    // The screen button starts disabled. The stream control enables it through
    // StreamWindow::EnableScreenButton.
    SpeedButton2->setEnabled(false);
    SpeedButton3 = MakeSpeedButton(Panel6, "SpeedButton3", QStringLiteral("ホーム(&H)"), false);
    panel6Layout->addWidget(SpeedButton1);
    panel6Layout->addWidget(SpeedButton2);
    panel6Layout->addStretch(1);
    panel6Layout->addWidget(SpeedButton3);

    PageControl2 = Make<QTabWidget>(Panel1, "PageControl2");
    PageControl2->setTabPosition(QTabWidget::South);
    panel1Layout->addWidget(PageControl2, 1);

    // Settings page.
    TabSheet3 = MakePage(PageControl2, "TabSheet3", QStringLiteral("設定(&O)"));
    auto* sheet3Layout = new QVBoxLayout(TabSheet3);

    GroupCamera = Make<QGroupBox>(TabSheet3, "GroupCamera", QStringLiteral("カメラ(&C)"));
    // GroupCamera, ComboBox4 and PortButton carry LockedTag. EnableTaggedControls switches the
    // tagged controls, for example off in FormShow when no capture device is listed.
    lumora::Tagged(GroupCamera, lumora::LockedTag);
    sheet3Layout->addWidget(GroupCamera);
    auto* cameraLayout = new QFormLayout(GroupCamera);
    ComboBox1 = Make<QComboBox>(GroupCamera, "ComboBox1");
    Label1 = MakeLabel(GroupCamera, "Label1", QStringLiteral("入力(&I)"), ComboBox1);
    cameraLayout->addRow(Label1, ComboBox1);
    ListBox1 = Make<QListWidget>(GroupCamera, "ListBox1");
    ListBox1->setMaximumHeight(64);
    Label5 = MakeLabel(GroupCamera, "Label5", QStringLiteral("出力形式(&F)"), ListBox1);
    cameraLayout->addRow(Label5, ListBox1);
    ComboBox2 = Make<QComboBox>(GroupCamera, "ComboBox2");
    Label8 = MakeLabel(GroupCamera, "Label8", QStringLiteral("ソース(&S)"), ComboBox2);
    cameraLayout->addRow(Label8, ComboBox2);
    BitBtn1 = Make<QPushButton>(GroupCamera, "BitBtn1", QStringLiteral("カメラ設定"));
    cameraLayout->addRow(BitBtn1);
    GroupBox3 = Make<QGroupBox>(GroupCamera, "GroupBox3");
    cameraLayout->addRow(GroupBox3);
    auto* box3Layout = new QGridLayout(GroupBox3);
    IsRecCamCheckBox = Make<QCheckBox>(GroupBox3, "IsRecCamCheckBox", QStringLiteral("録画"));
    // The index starts at -1 while the edit text shows the "always" entry. UpdateFrameSettings
    // copies the -1 into RecordMode, which counts it as 0.
    ComboBox3 = MakeList<lumora::TDropDownCombo>(GroupBox3, "ComboBox3",
                                                   {QStringLiteral("常時"), QStringLiteral("モーション安定中は除く"),
                                                    QStringLiteral("モーション検出時のみ")},
                                                   -1);
    ComboBox3->setEditText(QStringLiteral("常時"));
    AviFilenameEdit = Make<lumora::TFileNameEdit>(GroupBox3, "AviFilenameEdit", lumora::TFileNameEdit::DialogKind::Save);
    AviFilenameEdit->SetText(QString::fromStdString(lumora::HomeFilePath("cap.avi")));
    AviFilenameEdit->SetDefaultExt(QStringLiteral("avi"));
    AviFilenameEdit->SetFilter(QStringLiteral("Avi files (*.avi)|*.avi"));
    box3Layout->addWidget(IsRecCamCheckBox, 0, 0);
    box3Layout->addWidget(ComboBox3, 0, 1);
    box3Layout->addWidget(AviFilenameEdit, 1, 0, 1, 2);

    GroupBox1 = Make<QGroupBox>(TabSheet3, "GroupBox1", QStringLiteral("処理"));
    sheet3Layout->addWidget(GroupBox1);
    auto* box1Layout = new QFormLayout(GroupBox1);
    // The item index becomes Pipeline.DetectionMode: 0 fixed, 1 adaptive, 2 none.
    RadioGroup1 = Make<lumora::TRadioGroup>(
        GroupBox1, "RadioGroup1", QStringLiteral("モーション検出方法"),
        QStringList{QStringLiteral("固定"), QStringLiteral("適応"), QStringLiteral("しない")}, 3);
    RadioGroup1->SetItemIndex(0);
    box1Layout->addRow(RadioGroup1);
    // Index 0 measures against the last sent picture, and 1 against the frame just taken. Changing
    // it by hand rebuilds the references through ComboBox5Change.
    ComboBox5 = MakeList(GroupBox1, "ComboBox5", {QStringLiteral("前回送信画像"), QStringLiteral("直前取得画像")}, 0);
    box1Layout->addRow(ComboBox5);
    // This is the idle send interval in seconds, from 0 to 3600.
    SendTimeEdit = MakeSpin(GroupBox1, "SendTimeEdit", 0, 3600, 0);
    Label7 = MakeLabel(GroupBox1, "Label7", QStringLiteral("未検出時の送信間隔[秒]"), SendTimeEdit);
    box1Layout->addRow(Label7, SendTimeEdit);
    // The default of 50 matches TFrameSettings' JpegQuality before the first copy.
    JpegQualityEdit = MakeSpin(GroupBox1, "JpegQualityEdit", 0, 100, 50);
    Label2 = MakeLabel(GroupBox1, "Label2", QStringLiteral("配信画像の品質(&Q)"), JpegQualityEdit);
    box1Layout->addRow(Label2, JpegQualityEdit);
    JpegSmoothEdit = MakeSpin(GroupBox1, "JpegSmoothEdit", 0, 100, 0);
    Label3 = MakeLabel(GroupBox1, "Label3", QStringLiteral("スムージング"), JpegSmoothEdit);
    box1Layout->addRow(Label3, JpegSmoothEdit);

    auto* soundRow = new QHBoxLayout;
    SoundCheck = Make<QCheckBox>(TabSheet3, "SoundCheck", QStringLiteral("音声を含める"));
    SoundCheck->setChecked(true);
    BitBtn2 = Make<QPushButton>(TabSheet3, "BitBtn2", QStringLiteral("音声設定"));
    soundRow->addWidget(SoundCheck);
    soundRow->addWidget(BitBtn2);
    sheet3Layout->addLayout(soundRow);
    auto* priorityRow = new QHBoxLayout;
    // The items' order gives ChosenPriority's mapping: 0 Normal, 1 High, 2 RealTime. A typed text
    // that names no item counts as Normal.
    ComboBox4 = MakeList<lumora::TDropDownCombo>(
        TabSheet3, "ComboBox4", {QStringLiteral("通常"), QStringLiteral("優先"), QStringLiteral("リアルタイム")}, 0);
    lumora::Tagged(ComboBox4, lumora::LockedTag);
    Label6 = MakeLabel(TabSheet3, "Label6", QStringLiteral("プロセス優先度(&P)"), ComboBox4);
    priorityRow->addWidget(Label6);
    priorityRow->addWidget(ComboBox4, 1);
    sheet3Layout->addLayout(priorityRow);
    sheet3Layout->addStretch(1);

    // Stamping and screen page.
    TabSheet6 = MakePage(PageControl2, "TabSheet6", QStringLiteral("画面(&S)"));
    auto* sheet6Layout = new QVBoxLayout(TabSheet6);
    GroupBoxTimeStamp = Make<QGroupBox>(TabSheet6, "GroupBoxTimeStamp", QStringLiteral("日時"));
    sheet6Layout->addWidget(GroupBoxTimeStamp);
    auto* stampLayout = new QVBoxLayout(GroupBoxTimeStamp);
    // The date starts at position 1 (top left) at the normal size, and the comment starts at
    // position 0 (none).
    ComboBoxTimeStampPosition = MakeList(GroupBoxTimeStamp, "ComboBoxTimeStampPosition", StampPositions, 1);
    ComboBoxTimeStampSize = MakeList(GroupBoxTimeStamp, "ComboBoxTimeStampSize", StampSizes, 1);
    ComboBoxTimeStampColor = Make<lumora::TColorBox>(GroupBoxTimeStamp, "ComboBoxTimeStampColor");
    ComboBoxTimeStampColor->setCurrentIndex(lumora::TColorBox::LimeIndex);
    stampLayout->addWidget(ComboBoxTimeStampPosition);
    stampLayout->addWidget(ComboBoxTimeStampSize);
    stampLayout->addWidget(ComboBoxTimeStampColor);

    GroupBox2 = Make<QGroupBox>(TabSheet6, "GroupBox2", QStringLiteral("コメント"));
    sheet6Layout->addWidget(GroupBox2);
    auto* commentLayout = new QVBoxLayout(GroupBox2);
    ComboBoxComment = MakeList(GroupBox2, "ComboBoxComment", StampPositions, 0);
    ComboBoxSize = MakeList(GroupBox2, "ComboBoxSize", StampSizes, 1);
    ColorBoxCommentColor = Make<lumora::TColorBox>(GroupBox2, "ColorBoxCommentColor");
    ColorBoxCommentColor->setCurrentIndex(lumora::TColorBox::LimeIndex);
    EditComment = Make<QLineEdit>(GroupBox2, "EditComment");
    commentLayout->addWidget(ComboBoxComment);
    commentLayout->addWidget(ComboBoxSize);
    commentLayout->addWidget(ColorBoxCommentColor);
    commentLayout->addWidget(EditComment);

    GroupBox4 = Make<QGroupBox>(TabSheet6, "GroupBox4", QStringLiteral("スクリーンキャプチャ"));
    sheet6Layout->addWidget(GroupBox4);
    auto* screenLayout = new QVBoxLayout(GroupBox4);
    // The indices are 0 desktop, 1 foreground window and 2 its client area. Timer2Timer treats any
    // index outside 0 to 2 as 0.
    ComboBoxScreenCaptureSource = MakeList(
        GroupBox4, "ComboBoxScreenCaptureSource",
        {QStringLiteral("デスクトップ"), QStringLiteral("フォアグランドウィンドウ"),
         QStringLiteral("クライアント領域（フォアグランドウィンドウ）")},
        1);
    screenLayout->addWidget(ComboBoxScreenCaptureSource);
    sheet6Layout->addStretch(1);

    // Server page: the port button over the log.
    TabSheet4 = MakePage(PageControl2, "TabSheet4", QStringLiteral("サーバー"));
    auto* sheet4Layout = new QVBoxLayout(TabSheet4);
    sheet4Layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = Make<QSplitter>(TabSheet4, "Splitter1", Qt::Vertical);
    sheet4Layout->addWidget(Splitter1);
    Panel4 = Make<QWidget>(Splitter1, "Panel4");
    auto* panel4Layout = new QHBoxLayout(Panel4);
    PortButton = Make<QPushButton>(Panel4, "PortButton", QStringLiteral("Port設定..."));
    lumora::Tagged(PortButton, lumora::LockedTag);
    panel4Layout->addWidget(PortButton);
    panel4Layout->addStretch(1);
    ServerMemo = Make<QPlainTextEdit>(Splitter1, "ServerMemo");
    ServerMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    ServerMemo->setUndoRedoEnabled(false); // a log: its undo history would only grow with it
    ServerMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ServerMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Splitter1->addWidget(Panel4);
    Splitter1->addWidget(ServerMemo);
    Splitter1->setStretchFactor(1, 1);

    // Client area: level and graph strip over the picture pages.
    Panel2 = Make<QWidget>(client, "Panel2");
    clientLayout->addWidget(Panel2, 1);
    auto* panel2Layout = new QVBoxLayout(Panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    Splitter2 = Make<QSplitter>(Panel2, "Splitter2", Qt::Vertical);
    panel2Layout->addWidget(Splitter2);
    Panel3 = Make<QWidget>(Splitter2, "Panel3");
    auto* panel3Layout = new QHBoxLayout(Panel3);
    panel3Layout->setContentsMargins(0, 0, 0, 0);
    // SelEnd minus Position is the motion threshold, here 100 − 95 = 5. SelStart is the level the
    // pipeline shows through ShowLevel. The tooltip reads "0" until the first change rewrites it.
    TrackBar2 = Make<lumora::TTrackBar>(Panel3, "TrackBar2", Qt::Vertical);
    TrackBar2->setRange(0, 100);
    TrackBar2->setTickInterval(10);
    TrackBar2->SetPosition(95);
    TrackBar2->SetSelStart(100);
    TrackBar2->SetSelEnd(100);
    TrackBar2->setToolTip(QStringLiteral("0"));
    ImageEnView3 = Make<lumora::TImageEnView>(Panel3, "ImageEnView3");
    panel3Layout->addWidget(TrackBar2);
    panel3Layout->addWidget(ImageEnView3, 1);

    PageControl1 = Make<QTabWidget>(Splitter2, "PageControl1");
    PageControl1->setTabPosition(QTabWidget::South);
    TabSheet1 = MakePage(PageControl1, "TabSheet1", QStringLiteral("カメラ(&C)"));
    ImageEnView1 = Make<lumora::TImageEnView>(TabSheet1, "ImageEnView1");
    ImageEnView1->SetBackground(Qt::black);
    ImageEnView1->SetAutoShrink(true);
    (new QVBoxLayout(TabSheet1))->addWidget(ImageEnView1);
    TabSheet2 = MakePage(PageControl1, "TabSheet2", QStringLiteral("差分(&D)"));
    ImageEnView2 = Make<lumora::TImageEnView>(TabSheet2, "ImageEnView2");
    ImageEnView2->SetBackground(Qt::black);
    (new QVBoxLayout(TabSheet2))->addWidget(ImageEnView2);
    Splitter2->addWidget(Panel3);
    Splitter2->addWidget(PageControl1);
    Splitter2->setStretchFactor(1, 1);
    // This is the initial split between the level-and-graph strip and the picture pages. The
    // stretch factor gives later growth to the pages.
    Splitter2->setSizes({90, 542});
    // The difference page is shown first. RadioGroup1Click hides its tab when detection is off.
    PageControl1->setCurrentIndex(1);
    // The margins are cleared here because the pages' layouts were created inline, just above.
    for (QWidget* page : {TabSheet1, TabSheet2})
        page->layout()->setContentsMargins(0, 0, 0, 0);

    // Status bar: five panels of at least 100 pixels, the first centred, the last to the right edge.
    QStatusBar* bar = Named(statusBar(), "StatusBar1");
    bar->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < StatusBar1Panels.size(); ++i) {
        auto* panel = Make<QLabel>(bar, ("StatusBar1Panel" + std::to_string(i)).c_str());
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i == 0)
            panel->setAlignment(Qt::AlignCenter);
        // The final argument is true only for the last panel, which is the one that reaches the
        // right edge.
        lumora::AddStatusPanel(bar, panel, 100, i + 1 == StatusBar1Panels.size());
        StatusBar1Panels[i] = panel;
    }

    // FormSize1 stores and restores the window's geometry under "LumoMainForm" in the ini file
    // named in FormCreate.
    FormSize1 = new lumora::TFormSize(this, QStringLiteral("LumoMainForm"));
    FormSize1->SetDesignPosition(QPoint(310, 150));
    Timer1 = Make<QTimer>(this, "Timer1");
    // Timer1 (1 s) drives learning and the hold time through Pipeline.Timer1Timer. Timer2 (100 ms)
    // drives screen capture. Neither is started here.
    Timer1->setInterval(1000);
    Timer2 = Make<QTimer>(this, "Timer2");
    Timer2->setInterval(100);
}

// Guarded wraps each handler so that an exception from one click or tick is handled there instead
// of leaving the slot.
void TLumoMainForm::ConnectHandlers()
{
    using lumora::Guarded;
    connect(SpeedButton1, &QToolButton::clicked, this, Guarded([this](bool) { SpeedButton1Click(); }));
    connect(SpeedButton2, &QToolButton::clicked, this, Guarded([this](bool) { SpeedButton2Click(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, Guarded([this](bool) { SpeedButton3Click(); }));
    // Change handlers run on the operator's choice only, not when code sets an index.
    connect(ComboBox1, &QComboBox::activated, this, Guarded([this](int) { ComboBox1Change(); }));
    connect(ComboBox2, &QComboBox::activated, this, Guarded([this](int) { ComboBox2Change(); }));
    connect(ComboBox5, &QComboBox::activated, this, Guarded([this](int) { ComboBox5Change(); }));
    connect(BitBtn1, &QPushButton::clicked, this, Guarded([this](bool) { BitBtn1Click(); }));
    connect(BitBtn2, &QPushButton::clicked, this, Guarded([this](bool) { BitBtn2Click(); }));
    connect(SoundCheck, &QCheckBox::clicked, this, Guarded([this](bool) { SoundCheckClick(); }));
    connect(PortButton, &QPushButton::clicked, this, Guarded([this](bool) { PortButtonClick(); }));
    connect(RadioGroup1, &lumora::TRadioGroup::Clicked, this, Guarded([this] { RadioGroup1Click(); }));
    // TrackBar2's valueChanged also reaches UpdateFrameSettings through ConnectFrameSettings. Both
    // slots run, this one first because it is connected first.
    connect(TrackBar2, &QSlider::valueChanged, this, Guarded([this](int) { TrackBar2Change(); }));
    connect(Timer1, &QTimer::timeout, this, Guarded([this](auto&&...) { Timer1Timer(); }));
    connect(Timer2, &QTimer::timeout, this, Guarded([this](auto&&...) { Timer2Timer(); }));
    // This runs last and ends with one UpdateFrameSettings call, so the pipeline's copy matches
    // the controls' defaults before LoadSettings changes them.
    ConnectFrameSettings();
}

void TLumoMainForm::FormCreate(int argc, char** argv)
{
    // The frame slots are emptied so that viewers are not offered a picture before this run stores
    // one.
    if (viewers_ != nullptr)
        viewers_->ClearFrameSlots();
    // The mode is assigned directly rather than through SetDetectionMode. No frame has arrived
    // yet, so there are no references to rebuild.
    Pipeline.DetectionMode = static_cast<std::uint8_t>(RadioGroup1->ItemIndex());
    IniFileName = lumora::ProgramIniFileName(argc, argv, QCoreApplication::applicationFilePath().toStdString());
    FormSize1->SetIniFileName(QString::fromStdString(IniFileName));
    FormSize1->Restore();
    // A settings file that fails to load is reported without stopping start-up. The controls then
    // keep their defaults.
    lumora::RunGuarded([this] { LoadSettings(); });
    setWindowTitle(QString::fromUtf8(ServerCaptionPrefix)
                   + QString::fromStdString(lumora::ExtractFileName(IniFileName)) + QStringLiteral("]"));
    // The idle send interval is counted from start-up, not from an unset time.
    Pipeline.LastSendTime = QDateTime::currentDateTime();
}

// FormShow runs only on the first show. Later shows, such as restoring from minimised, leave the
// device lists as they are.
void TLumoMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        lumora::RunGuarded([this] { FormShow(); });
    }
}

void TLumoMainForm::FormShow()
{
    ComboBox1->clear();
    ComboBox1->addItems(CaptureDeviceNames());
    // A saved index beyond the list is clamped. For example, a saved 2 with one device gives
    // min(0, 2) = 0. With no devices the result is -1, and tagged controls are disabled below.
    ComboBox1->setCurrentIndex(std::min(ComboBox1->count() - 1, SavedCameraIndex));
    if (ComboBox1->count() > 0 && ComboBox1->currentIndex() < 0)
        ComboBox1->setCurrentIndex(0);
    RefreshVideoFormats();
    // This replaces the row RefreshVideoFormats kept with the saved one, clamped in the same way.
    // It falls back to row 0 when a device is chosen and formats exist.
    ListBox1->setCurrentRow(std::min(ListBox1->count() - 1, SavedFormatIndex));
    if (ComboBox1->currentIndex() >= 0 && ListBox1->currentRow() < 0 && ListBox1->count() > 0)
        ListBox1->setCurrentRow(0);
    if (ComboBox1->count() == 0)
        EnableTaggedControls(false);
    if (networkWindow_ != nullptr) {
        // The network window stays out of sight while it runs the TCP server.
        networkWindow_->setGeometry(-1, -1, 1, 1);
        networkWindow_->show();
    }
}

// Each step is guarded on its own, so a failing log or settings write does not skip the geometry
// save or the commit. The close is always accepted.
void TLumoMainForm::closeEvent(QCloseEvent* event)
{
    lumora::TProgramClose::Begin(IniFileName);
    // The window's settings and geometry go out in one rewrite.
    lumora::TIniUpdate update(IniFileName);
    lumora::RunGuarded([this] { FormClose(); });
    lumora::RunGuarded([this] { FormSize1->Save(); });
    lumora::RunGuarded([&] { update.Commit(); });
    event->accept();
}

void TLumoMainForm::FormClose()
{
    // A stream that still runs stops as the distribute button would stop it, so
    // that its AVI and WAV files are finished before the program ends.
    if (SpeedButton1->isChecked()) {
        // The button is unchecked first so that the click handler reads "off" and stops the
        // stream. Setting the state by itself runs no handler.
        SpeedButton1->setChecked(false);
        lumora::RunGuarded([this] { SpeedButton1Click(); });
    }
    // The log is written first; a log that cannot be written is reported but
    // must not keep the settings from being saved or the program from closing.
    lumora::RunGuarded([this] {
        const QString path = QString::fromStdString(lumora::ChangeFileExt(IniFileName, ".log"));
        QString text = ServerMemo->toPlainText();
        QByteArray bytes;
        // An empty log gives an empty file. Otherwise the lines get CRLF endings plus a final
        // CRLF, so "a\nb" becomes "a\r\nb\r\n".
        if (!text.isEmpty()) {
            text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            bytes = text.toUtf8() + "\r\n";
        }
        // QSaveFile writes to a temporary file and replaces the log only on commit, so a failed
        // write leaves the previous log whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            throw lumora::EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
    });
    // The settings are saved even when writing the log threw, because that step ran inside its own
    // RunGuarded.
    SaveSettings();
}

void TLumoMainForm::EnableTaggedControls(bool value)
{
    lumora::EnableTagged(this, value);
}

void TLumoMainForm::SetStatusText(const QString& text, int index)
{
    // at() throws std::out_of_range for an index outside the status panels instead of writing past
    // them.
    StatusBar1Panels.at(static_cast<std::size_t>(index))->setText(text);
}

QString TLumoMainForm::StatusText(int index) const
{
    return StatusBar1Panels.at(static_cast<std::size_t>(index))->text();
}

void TLumoMainForm::PortButtonClick()
{
    if (networkWindow_ == nullptr)
        return;
    const int current = networkWindow_->Port();
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PortDialog"));
    dialog.setWindowTitle(QStringLiteral("ポート番号の設定"));
    dialog.setLabelText(QStringLiteral("ポート番号"));
    dialog.setTextValue(QString::number(current));
    if (dialog.exec() != QDialog::Accepted)
        return;
    bool ok = false;
    // Text that is not a number keeps the current port. For example, "abc" re-applies the current
    // port, while "70000" is refused by the range check.
    int port = dialog.textValue().trimmed().toInt(&ok, 10);
    if (!ok)
        port = current;
    if (port < 1 || port > 65535) {
        lumora::ShowErrorMessage(QStringLiteral("ポート番号は 1 から 65535 の範囲で指定してください。"));
        return;
    }
    networkWindow_->ChangePort(port);
}

void TLumoMainForm::RadioGroup1Click()
{
    // SetDetectionMode also rebuilds the references. With detection set to none, the
    // level-and-graph strip and the difference tab are hidden.
    Pipeline.SetDetectionMode(static_cast<std::uint8_t>(RadioGroup1->ItemIndex()));
    const bool detecting = Pipeline.DetectionMode != lumora::DetectNone;
    Panel3->setVisible(detecting);
    SetTabSheetVisible(PageControl1, TabSheet2, detecting);
}

void TLumoMainForm::SetTabSheetVisible(QTabWidget* pages, QWidget* sheet, bool visible)
{
    pages->setTabVisible(pages->indexOf(sheet), visible);
}

void TLumoMainForm::ComboBox5Change()
{
    Pipeline.RebuildReferences();
}

void TLumoMainForm::TrackBar2Change()
{
    // The tooltip shows the threshold as SelEnd minus Position, for example 100 − 95 = 5.
    TrackBar2->setToolTip(QStringLiteral("モーション敷居値=%1").arg(TrackBar2->SelEnd() - TrackBar2->Position()));
}

void TLumoMainForm::BitBtn2Click()
{
    // Without a sound window this button does nothing.
    if (soundWindow_ != nullptr) {
        soundWindow_->show();
        soundWindow_->raise();
        soundWindow_->activateWindow();
    }
}

void TLumoMainForm::SpeedButton3Click()
{
    lumora::shell::OpenURL(lumora::HomePageUrl); // a failure is of no consequence
}

/*
 * Builds and runs the viewer's main window. The constructor creates the toolbar, host box, popup
 * menu, status panels, wake-up timer and TCP client callbacks, then the sound and the session, and
 * finally restores the window size, host history and settings from the program's ini file. Every
 * handler connected here is wrapped in lumora::Guarded or RunGuarded. On close the connection and
 * session stop; on destruction the size, history and settings are written in one ini update.
 */
#include "client/LumoClientMainUnit.h"

#include "client/ToolbarImages.h"
#include "common/HomePage.h"
#include "common/IniFile.h"
#include "common/Protocol.h"
#include "common/Paths.h"
#include "platform/shell/OpenURL.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"
#include "widgets/StatusPanels.h"
#include "widgets/TFormSize.h"
#include "widgets/TImageEnView.h"
#include "widgets/TLUCombo.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVariant>

#include <algorithm>

// Points at the live window: set in the constructor and cleared by the destructor only while it
// still points at that instance.
TForm1* Form1 = nullptr;

namespace {

using lumora::Make;
using lumora::Named;

// The picture view's zoom filters, as stored in [View] ZoomFilter.
enum ZoomFilterIndex { FilterNone = 0, FilterFastLinear = 1, FilterBicubic = 2 };

} // namespace

TForm1::TForm1(int argc, char** argv, QWidget* parent) : QMainWindow(parent)
{
    // Set before anything is built, so Form1 already points here for the rest of construction.
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kiri's Lumora Client"));
    resize(391, 257);
    setMinimumSize(234, 50);
    BuildControls();
    Sound = MakeDeviceSound();
    BuildSession();
    FormSize1 = new lumora::TFormSize(this, QStringLiteral("LumoMainForm"));
    // FormCreate comes last because it needs FormSize1 and the host box built above.
    FormCreate(argc, argv);
}

TForm1::~TForm1()
{
    lumora::RunGuarded([this] { FormDestroy(); });
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildControls()
{
    ImageList = lumora::DrawToolbarImages();

    TBToolbar1 = Named(addToolBar(QStringLiteral("TBToolbar1")), "TBToolbar1");
    TBToolbar1->setMovable(false);
    TBToolbar1->setIconSize(QSize(16, 16));
    TBToolbar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    ConnectItem = Make<QAction>(this, "ConnectItem", QStringLiteral("接続(&C)"));
    ConnectItem->setToolTip(QStringLiteral("接続"));
    ConnectItem->setCheckable(true);
    // Ctrl+C, and Alt+C for the "&C" of its caption: a toolbar button shows no mnemonic.
    ConnectItem->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::ALT | Qt::Key_C)});
    // Index 2 of ImageList, the same value connectImage_ starts with, so ConnectItemImage agrees
    // from the start.
    SetConnectImage(2);
    connect(ConnectItem, &QAction::triggered, this, lumora::Guarded([this](bool checked) { ConnectItemClick(checked); }));
    TBToolbar1->addAction(ConnectItem);

    edtHost = lumora::Tagged(Make<lumora::TLUCombo>(TBToolbar1, "edtHost"), lumora::LockedTag);
    edtHost->setFixedWidth(145);
    // The "host:port" form that SplitHostText splits at its first colon.
    edtHost->setEditText(QStringLiteral("127.0.0.1:%1").arg(lumora::packet::DefaultPort));
    TBControlItem1 = Named(TBToolbar1->addWidget(edtHost), "TBControlItem1");

    HomeItem = Make<QAction>(this, "HomeItem", ImageList[0], QStringLiteral("ホーム(&H)"));
    HomeItem->setToolTip(QStringLiteral("ホーム"));
    HomeItem->setShortcut(QKeySequence(Qt::ALT | Qt::Key_H));
    connect(HomeItem, &QAction::triggered, this, lumora::Guarded([this](bool) { HomeItemClick(); }));
    TBToolbar1->addAction(HomeItem);
    // The window holds the items too, so their keys work also while full screen
    // hides the toolbar.
    addAction(ConnectItem);
    addAction(HomeItem);
    // The filter is on both the combo and its inner line edit, because typed keys reach the line
    // edit.
    edtHost->installEventFilter(this);
    edtHost->lineEdit()->installEventFilter(this);

    PopupMenu1 = Make<QMenu>(this, "PopupMenu1");
    PopupMenuCopy = Named(PopupMenu1->addAction(QStringLiteral("コピー(&C)")), "PopupMenuCopy");
    connect(PopupMenuCopy, &QAction::triggered, this, lumora::Guarded([this](bool) { PopupMenuCopyClick(); }));
    // Nothing to copy until a picture has been shown.
    PopupMenuCopy->setEnabled(false);
    Named(PopupMenu1->addSeparator(), "N1");
    PopipMenuFilter = Named(PopupMenu1->addMenu(QStringLiteral("ズームフィルタ")), "PopipMenuFilter");
    // Exclusive: checking one zoom filter item unchecks the other two.
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const QString filterNames[3] = {QStringLiteral("無し"), QStringLiteral("速度優先"), QStringLiteral("品質優先")};
    QAction** filterItems[3] = {&PopupMenuFilter1, &PopupMenuFilter2, &PopupMenuFilter3};
    for (int i = 0; i < 3; ++i) {
        QAction* item = Named(PopipMenuFilter->addAction(filterNames[i]), QStringLiteral("PopupMenuFilter%1").arg(i + 1));
        // The tag is the filter index 0..2, which PopupMenuFilterClick reads back.
        lumora::Tagged(item, i);
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, lumora::Guarded([this, item](bool) { PopupMenuFilterClick(item); }));
        *filterItems[i] = item;
    }
    // Only the starting mark; LoadSettings then checks the filter read from the ini file, which is
    // FilterNone when the key is absent.
    PopupMenuFilter2->setChecked(true);
    Named(PopupMenu1->addSeparator(), "N2");
    PopupTimeoutItem = Named(PopupMenu1->addAction(QStringLiteral("タイムアウト...")), "PopupTimeoutItem");
    connect(PopupTimeoutItem, &QAction::triggered, this, lumora::Guarded([this](bool) { PopupTimeoutItemClick(); }));

    BuildView();

    StatusBar1 = Named(statusBar(), "StatusBar1");
    StatusBar1->setSizeGripEnabled(true);
    const int widths[4] = {160, 100, 100, 100};
    for (int i = 0; i < 4; ++i) {
        // Four panels indexed 0..3 by SetStatusText and StatusText; only the last one is built
        // with true.
        auto* panel = Named(new lumora::TStatusPanel(widths[i], i == 3, StatusBar1), QStringLiteral("Panel%1").arg(i));
        panel->AddTo(StatusBar1);
        panels_[i] = panel;
    }

    Timer1 = Make<QTimer>(this, "Timer1");
    // Single shot: each wake-up must be armed again for the session's next time.
    Timer1->setSingleShot(true);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, [this] { lumora::RunGuarded([this] { Timer1Timer(); }); });

    TCPClient.Host = "127.0.0.1";
    TCPClient.Port = lumora::packet::DefaultPort;
    TCPClient.OnConnected = [this] { lumora::RunGuarded([this] { TCPClientConnected(); }); };
    TCPClient.OnDisconnected = [this] { lumora::RunGuarded([this] { TCPClientDisconnected(); }); };
    TCPClient.OnStatus = [this](lumora::net::TcpStatus, const std::string& text) {
        lumora::RunGuarded([this, &text] { TCPClientStatus(text); });
    };
}

void TForm1::FormCreate(int argc, char** argv)
{
    // The title ends in the ini file's name, e.g. "Kiri's Lumora Client 1.07 - [Lumo.ini]".
    IniFileName = lumora::ProgramIniFileName(argc, argv, QCoreApplication::applicationFilePath().toStdString());
    const QString ini = QString::fromStdString(IniFileName);
    FormSize1->SetIniFileName(ini);
    FormSize1->Restore();
    edtHost->IniFileName = ini;
    edtHost->LoadHistory();
    setWindowTitle(QString::fromUtf8(ClientCaptionPrefix)
                   + QString::fromStdString(lumora::ExtractFileName(IniFileName)) + QStringLiteral("]"));
    LoadSettings();
}

void TForm1::FormDestroy()
{
    // One rewrite for the window; a part that fails keeps none of the others from being saved.
    lumora::TIniUpdate update(IniFileName);
    lumora::RunGuarded([this] { FormSize1->Save(); });
    lumora::RunGuarded([this] { edtHost->SaveHistory(); });
    lumora::RunGuarded([this] { SaveSettings(); });
    // Commit runs after all three saves have had their turn, including any that failed inside its
    // guard.
    update.Commit();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    lumora::TProgramClose::Begin(IniFileName);
    // A poll waiting for its reply ends quietly: the user asked to close.
    Closing = true;
    DisconnectFromServer();
    Session->Stop(true);
    event->accept();
}

void TForm1::LoadSettings()
{
    const lumora::TIniFile ini(IniFileName);
    // The clamp keeps SetZoomFilter's array index in range: a stored 7 becomes 2, and -1 becomes
    // 0.
    const int filter = std::clamp(ini.ReadInteger("View", "ZoomFilter", FilterNone), 0, 2);
    // The key is spelled "Readtimeout"; when it is missing, the current time-out stays.
    TCPClient.ReadTimeout = ini.ReadInteger("TCPClient", "Readtimeout", TCPClient.ReadTimeout);
    SetZoomFilter(filter);
}

void TForm1::SaveSettings()
{
    lumora::TIniFile ini(IniFileName);
    // These writes land inside the TIniUpdate that FormDestroy opens around SaveSettings.
    ini.WriteInteger("View", "ZoomFilter", ZoomFilter());
    ini.WriteInteger("TCPClient", "Readtimeout", TCPClient.ReadTimeout);
}

void TForm1::SetZoomFilter(int index)
{
    ApplyZoomFilter(index);
    // The index must be 0..2; LoadSettings clamps it before calling.
    QAction* items[3] = {PopupMenuFilter1, PopupMenuFilter2, PopupMenuFilter3};
    items[index]->setChecked(true);
}

void TForm1::PopupMenuFilterClick(QAction* item)
{
    const int tag = lumora::TagOf(item);
    // A tag outside 0..2 changes no filter, but the clicked item is still checked.
    if (tag >= 0 && tag <= 2)
        ApplyZoomFilter(tag);
    item->setChecked(true);
}

void TForm1::PopupTimeoutItemClick()
{
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("TimeoutDialog"));
    dialog.setWindowTitle(QStringLiteral("タイムアウト設定"));
    dialog.setLabelText(QStringLiteral("タイムアウト"));
    dialog.setInputMode(QInputDialog::TextInput);
    // The dialog starts from the current time-out as text, so pressing OK without editing sets the
    // same value again.
    dialog.setTextValue(QString::number(TCPClient.ReadTimeout));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A text that is not a number keeps the old time-out.
    if (const auto value = lumora::TIniFile::ParseInteger(dialog.textValue().toStdString()))
        TCPClient.ReadTimeout = *value;
}

void TForm1::HomeItemClick()
{
    lumora::shell::OpenURL(lumora::HomePageUrl);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // The picture view's events go to ViewKeyFilter first, and reach the base filter only when it
    // does not consume them.
    if (watched == ImageEnView1)
        return ViewKeyFilter(event) || QMainWindow::eventFilter(watched, event);
    // The host box would take Ctrl+C as "copy" before the Connect item sees it:
    // the window's items keep their keys (copying stays in the box's context menu).
    if (event->type() == QEvent::ShortcutOverride) {
        // The sequence is compared whole. For example, Ctrl+C in the host box matches ConnectItem
        // and is given up to it, while Ctrl+V matches nothing and stays with the box.
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const QAction* item : {ConnectItem, HomeItem})
            if (item->shortcuts().contains(pressed)) {
                // Ignoring the override means the focused box does not claim the key, so the
                // window's action receives it as a shortcut.
                event->ignore();
                return true;
            }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::SetStatusText(const QString& text, int index)
{
    // An out-of-range panel index is ignored, and no StatusTextChanged signal is sent.
    if (index < 0 || index >= int(panels_.size()))
        return;
    panels_[index]->setText(text);
    emit StatusTextChanged(index, text);
}

QString TForm1::StatusText(int index) const
{
    // An index outside 0..3 gives an empty string.
    return index >= 0 && index < int(panels_.size()) ? panels_[index]->text() : QString();
}

void TForm1::SetConnectImage(int index)
{
    // Recorded so that ConnectItemImage can report it; the index must be 0..2 to fit ImageList.
    connectImage_ = index;
    ConnectItem->setIcon(ImageList[index]);
}

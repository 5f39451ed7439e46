#pragma once
// The viewer's window: the connection to one server and its request loop
// (ClientLoop.cpp), the picture view, the view commands and the settings.
#include "client/PictureDecoder.h"
#include "client/ViewerSound.h"
#include "platform/net/TcpClient.h"

#include <QIcon>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTimer;
class QToolBar;

namespace lumora {
class TFormSize;
class TLUCombo;
class TImageEnView;
struct TPacketHeader;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(int argc, char** argv, QWidget* parent = nullptr);
    ~TForm1() override;

    // Fields of the window and its loop; the UI thread owns all of them.
    std::string IniFileName;
    bool FullScreen = false;
    bool Busy = false;      // a request is out and its reply header not yet read
    bool Closing = false;   // the window has accepted a close: a failing wait is no error to show
    int RoundTrip = 20;     // ms of the last poll, -1 after one without payload or failed

    lumora::net::TcpClient TCPClient;
    QTimer* Timer1 = nullptr;
    QToolBar* TBToolbar1 = nullptr;
    QAction* ConnectItem = nullptr;
    QAction* TBControlItem1 = nullptr;
    QAction* HomeItem = nullptr;
    lumora::TLUCombo* edtHost = nullptr;
    lumora::TImageEnView* ImageEnView1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* PopupMenuCopy = nullptr;
    QMenu* PopipMenuFilter = nullptr;
    QAction* PopupMenuFilter1 = nullptr;
    QAction* PopupMenuFilter2 = nullptr;
    QAction* PopupMenuFilter3 = nullptr;
    QAction* PopupTimeoutItem = nullptr;
    std::array<QIcon, 3> ImageList;
    std::unique_ptr<TViewerSound> Sound;

    // Handlers and operations of the loop.
    void ConnectItemClick(bool checked);
    void ConnectToServer();
    void RequestFormat();
    void Timer1Timer();
    int PollServer();
    void DisconnectFromServer();
    void TCPClientConnected();
    void TCPClientDisconnected();
    void TCPClientStatus(const std::string& statusText);
    void SetStatusText(const QString& text, int index);
    void EnableHostControls(bool value);

    // View commands and settings.
    void LoadSettings();
    void SaveSettings();
    void ImageEnView1DblClick();
    void EnterFullScreen();
    void LeaveFullScreen();
    void PopupMenuCopyClick();
    void PopupMenuFilterClick(QAction* item);
    void PopupTimeoutItemClick();
    void HomeItemClick();

    QString StatusText(int index) const;
    int ConnectItemImage() const { return connectImage_; }

    // A reply larger than this is refused: no picture or three seconds of sound
    // comes near it, and a broken peer must not make the viewer allocate gigabytes.
    static constexpr std::uint32_t MaxReplySize = 64u * 1024 * 1024;

signals:
    void StatusTextChanged(int index, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(int argc, char** argv);
    void FormDestroy();
    void BuildControls();
    void BuildView();
    void ApplyZoomFilter(int index);
    void SetZoomFilter(int index);
    int ZoomFilter() const;
    void SetConnectImage(int index);
    lumora::TPacketHeader Exchange(const lumora::TPacketHeader& request, int waitMs);
    void ReadPayload(std::uint32_t size, std::uint32_t limit = MaxReplySize);
    void ShowPicture(const std::uint8_t* data, std::size_t size);

    lumora::TFormSize* FormSize1 = nullptr;
    std::array<QLabel*, 4> panels_{};
    int connectImage_ = 2;
    std::vector<std::uint8_t> payload_;   // the payload of the reply in hand, reused
    lumora::TPictureDecoder PictureDecoder; // writes each picture over the one shown before it
};

extern TForm1* Form1;

inline constexpr const char* ClientCaptionPrefix = "Kiri's Lumora Client 1.07 - [";

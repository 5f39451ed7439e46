#pragma once
// The viewer's window: the connection to one server and its request loop
// (ClientLoop.cpp), the picture view, the view commands and the settings.
#include "client/PictureDecoder.h"
#include "client/ViewerSession.h"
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
class QSocketNotifier;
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
    bool Closing = false;   // the window has accepted a close: a failing wait is no error to show

    lumora::net::TcpClient TCPClient;
    QTimer* Timer1 = nullptr;   // single shot, at the session's wake-up time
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

private:
    // The session's connection: the TCP client, read without waiting.
    class SessionTransport : public lumora::TSessionTransport {
    public:
        explicit SessionTransport(lumora::net::TcpClient& client) : client_(client) {}
        bool Connected() const override;
        void Write(const void* data, std::size_t size) override;
        std::size_t ReadSome(void* data, std::size_t size) override;
        void Disconnect() override;
        int ReadTimeout() const override;

    private:
        lumora::net::TcpClient& client_;
    };
    // What the session shows goes to the window's controls.
    class SessionView : public lumora::TSessionView {
    public:
        explicit SessionView(TForm1& form) : form_(form) {}
        void SetStatusText(const std::string& text, int panel) override;
        void SetConnectImage(int index) override;
        void ShowPicture(const std::uint8_t* data, std::size_t size) override;
        void Rearm() override;
        void ShowError(const std::string& message) override;
        void EnableHostControls() override;

    private:
        TForm1& form_;
    };
    std::unique_ptr<SessionTransport> sessionTransport_;
    std::unique_ptr<SessionView> sessionView_;

public:
    // The protocol with the server; the handlers below only drive it.
    std::unique_ptr<lumora::TViewerSession> Session;

    // Handlers and operations of the loop.
    void ConnectItemClick(bool checked);
    void ConnectToServer();
    void Timer1Timer();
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

signals:
    void StatusTextChanged(int index, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate(int argc, char** argv);
    void FormDestroy();
    void BuildControls();
    void BuildView();
    void ApplyZoomFilter(int index);
    void SetZoomFilter(int index);
    int ZoomFilter() const;
    void SetConnectImage(int index);
    void BuildSession();
    void RearmSession();
    void ShowPicture(const std::uint8_t* data, std::size_t size);
    bool ViewKeyFilter(QEvent* event);

    lumora::TFormSize* FormSize1 = nullptr;
    std::array<QLabel*, 4> panels_{};
    int connectImage_ = 2;
    QSocketNotifier* readNotifier_ = nullptr;   // on the open connection's socket
    lumora::TPictureDecoder PictureDecoder; // writes each picture over the one shown before it
};

extern TForm1* Form1;

inline constexpr const char* ClientCaptionPrefix = "Kiri's Lumora Client 1.07 - [";

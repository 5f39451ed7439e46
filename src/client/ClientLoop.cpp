// The window's side of the connection: the Connect item, the TCP client's
// events, and the glue that drives the session (ViewerSession) from socket
// readiness and its wake-up timer, everything on the user-interface thread.
#include "client/HostText.h"
#include "client/LumoClientMainUnit.h"

#include "common/Protocol.h"
#include "deaudio/AudioErrors.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"
#include "widgets/TLUCombo.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace packet = lumora::packet;

bool TForm1::SessionTransport::Connected() const { return client_.Connected(); }
void TForm1::SessionTransport::Write(const void* data, std::size_t size) { client_.WriteBuffer(data, size); }
std::size_t TForm1::SessionTransport::ReadSome(void* data, std::size_t size) { return client_.ReadAvailable(data, size); }
void TForm1::SessionTransport::Disconnect() { client_.Disconnect(); }
int TForm1::SessionTransport::ReadTimeout() const { return client_.ReadTimeout; }

void TForm1::SessionView::SetStatusText(const std::string& text, int panel)
{
    form_.SetStatusText(QString::fromStdString(text), panel);
}
void TForm1::SessionView::SetConnectImage(int index) { form_.SetConnectImage(index); }
void TForm1::SessionView::ShowPicture(const std::uint8_t* data, std::size_t size) { form_.ShowPicture(data, size); }
void TForm1::SessionView::Rearm() { form_.RearmSession(); }
void TForm1::SessionView::ShowError(const std::string& message)
{
    if (!form_.Closing)
        lumora::ShowErrorMessage(QString::fromStdString(message));
}
void TForm1::SessionView::EnableHostControls() { form_.EnableHostControls(true); }

namespace {

std::int64_t TickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void TForm1::BuildSession()
{
    sessionTransport_ = std::make_unique<SessionTransport>(TCPClient);
    sessionView_ = std::make_unique<SessionView>(*this);
    Session = std::make_unique<lumora::TViewerSession>(*sessionTransport_, *sessionView_, Sound, TickCount);
}

// Watches the socket while the session waits for bytes, and wakes it at its time.
void TForm1::RearmSession()
{
    const int fd = TCPClient.Handle();
    if (readNotifier_ == nullptr && fd >= 0) {
        readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] { lumora::RunGuarded([this] { Session->OnReadable(); }); });
    }
    if (readNotifier_ != nullptr)
        readNotifier_->setEnabled(Session->WantsRead());
    if (const std::optional<std::int64_t> wake = Session->WakeAt())
        Timer1->start(int(std::clamp<std::int64_t>(*wake - TickCount(), 0, 60 * 60 * 1000)));
    else
        Timer1->stop();
}

void TForm1::ConnectItemClick(bool checked)
{
    if (checked) {
        ConnectToServer();
        if (Closing)
            return;
        Session->Start();
    } else {
        DisconnectFromServer();
        Session->Stop(Closing);
    }
}

void TForm1::ConnectToServer()
{
    const lumora::THostAddress address = lumora::SplitHostText(edtHost->currentText().toStdString(), packet::DefaultPort);
    TCPClient.Host = address.Host;
    TCPClient.Port = address.Port;
    try {
        TCPClient.Connect();
    } catch (const std::exception& e) {
        // The caller goes on with the format exchange, which then fails on the
        // closed client and reports that too. Panel 0 shows the client's state
        // again, not the attempt that failed.
        TCPClientStatus(lumora::net::StatusText(lumora::net::TcpStatus::Disconnected, TCPClient.Host));
        EnableHostControls(true);
        if (!Closing)
            lumora::ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

void TForm1::Timer1Timer()
{
    Session->OnTimer();
}

void TForm1::DisconnectFromServer()
{
    if (!TCPClient.Connected())
        return;
    try {
        TCPClient.Disconnect();
    } catch (const std::exception& e) {
        lumora::ShowErrorMessage(QString::fromUtf8(e.what()));
    }
}

void TForm1::TCPClientConnected()
{
    edtHost->AppendItem(edtHost->currentText());
}

void TForm1::TCPClientDisconnected()
{
    // The socket is closed: its watch goes now (later when it is the one reporting).
    if (readNotifier_ != nullptr) {
        readNotifier_->setEnabled(false);
        readNotifier_->deleteLater();
        readNotifier_ = nullptr;
    }
}

void TForm1::TCPClientStatus(const std::string& statusText)
{
    SetStatusText(QString::fromStdString(statusText), 0);
}

void TForm1::EnableHostControls(bool value)
{
    lumora::EnableTagged(this, value);
}

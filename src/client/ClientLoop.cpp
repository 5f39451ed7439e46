// The viewer's connection and request loop: one exchange at a time, driven by
// the 50 ms poll timer, everything on the user-interface thread.
#include "client/HostText.h"
#include "client/LumoClientMainUnit.h"

#include "common/Protocol.h"
#include "deaudio/AudioErrors.h"
#include "widgets/HandlerGuard.h"
#include "widgets/NamedControls.h"
#include "widgets/TLUCombo.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

using lumora::TPacketHeader;
namespace packet = lumora::packet;

namespace {

std::int64_t TickCount()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

void TForm1::ConnectItemClick(bool checked)
{
    if (checked) {
        try {
            ConnectToServer();
            RequestFormat();
        } catch (...) {
            if (Closing)
                return;
            throw;
        }
        Timer1->start();
    } else {
        Timer1->stop();
        DisconnectFromServer();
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

// Sends a request, waits waitMs and reads the reply header. Busy covers the time
// from the request until the header is in.
TPacketHeader TForm1::Exchange(const TPacketHeader& request, int waitMs)
{
    Busy = true;
    std::uint8_t buffer[TPacketHeader::WireSize] = {};
    request.EncodeTo(buffer);
    TCPClient.WriteBuffer(buffer, sizeof buffer);
    SleepMs(waitMs);
    TCPClient.ReadBuffer(buffer, sizeof buffer);
    return TPacketHeader::Decode(buffer);
}

// Reads a reply's payload into payload_. A Size over limit is refused before
// anything is allocated. In both failures the connection is dropped: after a
// payload that was not read whole, what follows on it cannot be trusted to be a
// header.
void TForm1::ReadPayload(std::uint32_t size, std::uint32_t limit)
{
    if (size > limit) {
        TCPClient.Disconnect();
        throw lumora::net::ETcpError("The server sent a reply of " + std::to_string(size) + " bytes, more than the "
                             + std::to_string(limit) + " bytes a reply may have; the connection was closed.");
    }
    payload_.resize(size);
    try {
        TCPClient.ReadBuffer(payload_.data(), size);
    } catch (...) {
        // A read time-out leaves the rest of the payload on the way.
        if (TCPClient.Connected())
            TCPClient.Disconnect();
        throw;
    }
}

void TForm1::RequestFormat()
{
    const TPacketHeader reply = Exchange(packet::FormatRequest(true), 10);
    Busy = false;
    if (reply.Size < 1)
        return;
    const std::int64_t t0 = TickCount();
    ReadPayload(reply.Size);
    if (reply.Kind == packet::KindFormat) {
        Sound->Start(payload_.data(), payload_.size());
        SetStatusText(QString::asprintf("FormatInfo=%d[msec]", int(TickCount() - t0)), 3);
    }
    // Any other reply's payload has been read off the connection and is dropped.
}

void TForm1::Timer1Timer()
{
    if (Busy)
        return;
    if (!TCPClient.Connected())
        return;
    Timer1->stop();
    RoundTrip = PollServer();
    Timer1->start();
}

int TForm1::PollServer()
{
    if (!TCPClient.Connected())
        return -1;
    try {
        const std::int64_t t0 = TickCount();
        SetConnectImage(1);
        // Truncating division: -1 and 0 to 3 give no wait.
        const TPacketHeader reply = Exchange(packet::PollRequest(), RoundTrip / 4);
        SetConnectImage(0);
        Busy = false;
        if (reply.Size == 0)
            return -1;
        if (reply.Kind == packet::KindData && reply.SubKind == packet::SubKindImage) {
            SetStatusText(QString::asprintf("Image:%u", reply.Size), 1);
            ReadPayload(reply.Size);
            ShowPicture(payload_.data(), payload_.size());
        } else if (reply.Kind == packet::KindData && reply.SubKind == packet::SubKindSound) {
            SetStatusText(QString::asprintf("Audio:%u", reply.Size), 2);
            // Sound is bounded by the connection's format: the server never holds more than three seconds.
            ReadPayload(reply.Size, std::min(MaxReplySize, Sound->MaxPlaySize()));
            try {
                Sound->Play(payload_.data(), payload_.size());
            } catch (const lumora::EACMConversionError& e) {
                // This reply's sound is lost; the loop goes on.
                SetStatusText(QString::fromUtf8(e.what()), 3);
            }
        } else {
            // No other reply is expected to a poll: its payload is read and dropped.
            ReadPayload(reply.Size);
        }
        const int result = int(TickCount() - t0);
        SetStatusText(QString::asprintf(" %4dms", result), 3);
        return result;
    } catch (const std::exception& e) {
        EnableHostControls(true);
        if (!Closing)
            lumora::ShowErrorMessage(QString::fromUtf8(e.what()));
        return -1;
    }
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
    Timer1->stop();
}

void TForm1::TCPClientStatus(const std::string& statusText)
{
    SetStatusText(QString::fromStdString(statusText), 0);
}

void TForm1::EnableHostControls(bool value)
{
    lumora::EnableTagged(this, value);
}

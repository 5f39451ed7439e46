#pragma once
// A scripted server and clock for the viewer's session: each request the
// session writes gets the pieces the script returns, each arriving a set time
// after the request. Time moves only when the session waits for it, so every
// figure a test reads is exact.
#include "client/FakeServer.h"
#include "client/ViewerSession.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::test {

struct ScriptedPiece {
    std::int64_t after = 0;              // ms after the request
    std::vector<std::uint8_t> bytes;
    bool close = false;                  // the server closes once the bytes are taken
};

inline std::vector<std::uint8_t> Wire(const TPacketHeader& header, const std::vector<std::uint8_t>& payload = {})
{
    return FakeReply::Of(header, payload).bytes;
}

class ScriptedLink : public TSessionTransport {
public:
    struct Request {
        std::int64_t time;
        int connection;
        std::uint8_t kind;
    };
    // script(request kind, index of the request on its connection) -> pieces
    using Script = std::function<std::vector<ScriptedPiece>(std::uint8_t, int)>;

    std::int64_t now = 0;
    int readTimeout = 0;
    Script script;
    std::vector<Request> requests;
    std::vector<std::int64_t> reads;     // times of the session's reads

    void Connect()
    {
        connected_ = true;
        ++connection_;
        index_ = 0;
        incoming_.clear();
    }

    bool Connected() const override { return connected_; }
    void Write(const void* data, std::size_t size) override
    {
        if (!connected_)
            throw std::runtime_error("Not connected.");
        const auto* p = static_cast<const std::uint8_t*>(data);
        requests.push_back({now, connection_, size > 0 ? p[0] : std::uint8_t(0)});
        for (ScriptedPiece piece : script(requests.back().kind, index_++)) {
            piece.after += now;
            incoming_.push_back(std::move(piece));
        }
    }
    std::size_t ReadSome(void* data, std::size_t size) override
    {
        if (!connected_)
            throw std::runtime_error("Not connected.");
        reads.push_back(now);
        if (!HasData())
            return 0;
        ScriptedPiece& piece = incoming_.front();
        if (piece.bytes.empty() && piece.close) {
            connected_ = false;
            incoming_.clear();
            throw std::runtime_error("Connection closed gracefully.");
        }
        const std::size_t n = std::min(size, piece.bytes.size());
        std::copy_n(piece.bytes.begin(), n, static_cast<std::uint8_t*>(data));
        piece.bytes.erase(piece.bytes.begin(), piece.bytes.begin() + std::ptrdiff_t(n));
        if (piece.bytes.empty() && !piece.close)
            incoming_.pop_front();
        return n;
    }
    void Disconnect() override
    {
        connected_ = false;
        incoming_.clear();
    }
    int ReadTimeout() const override { return readTimeout; }

    bool HasData() const { return !incoming_.empty() && incoming_.front().after <= now; }
    std::optional<std::int64_t> NextArrival() const
    {
        if (incoming_.empty())
            return std::nullopt;
        return incoming_.front().after;
    }
    std::vector<Request> RequestsOf(int connection, std::uint8_t kind) const
    {
        std::vector<Request> out;
        for (const Request& r : requests)
            if (r.connection == connection && r.kind == kind)
                out.push_back(r);
        return out;
    }

private:
    bool connected_ = false;
    int connection_ = 0;
    int index_ = 0;
    std::deque<ScriptedPiece> incoming_;
};

class RecordingView : public TSessionView {
public:
    std::map<int, std::vector<std::string>> panels;
    std::vector<std::size_t> pictures;
    std::vector<std::string> errors;
    int image = 2;

    void SetStatusText(const std::string& text, int panel) override { panels[panel].push_back(text); }
    void SetConnectImage(int index) override { image = index; }
    void ShowPicture(const std::uint8_t*, std::size_t size) override { pictures.push_back(size); }
    void ShowError(const std::string& message) override { errors.push_back(message); }
};

// Drives the session as the window does, moving the clock to the next event
// each time it has nothing to do now; stops when done() holds, when nothing can
// happen any more, or at the time limit.
inline void RunSession(TViewerSession& session, ScriptedLink& link, const std::function<bool()>& done,
                       std::int64_t until = 60000)
{
    while (!done()) {
        if (session.WantsRead() && link.HasData()) {
            session.OnReadable();
            continue;
        }
        std::optional<std::int64_t> next = session.WakeAt();
        if (session.WantsRead()) {
            if (const auto arrival = link.NextArrival(); arrival && (!next || *arrival < *next))
                next = arrival;
        }
        if (!next || *next > until) {
            link.now = std::max(link.now, until);
            return;
        }
        link.now = std::max(link.now, *next);
        if (session.WantsRead() && link.HasData())
            session.OnReadable();
        else
            session.OnTimer();
    }
}

} // namespace lumora::test

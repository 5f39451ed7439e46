// The viewer's session on an arbitrary stream from a server: the format
// exchange and the polls that follow, with their header and size checks, the
// picture decoder and the real sound road (the FormatReply into the converter,
// its chain, every sound reply converted and queued for a device that plays
// into ALSA's null output). The stream arrives in pieces of varying sizes, as
// TCP may cut it; time moves to whenever the session next wants to wake.
#include "FuzzInput.h"

#include "client/PictureDecoder.h"
#include "client/ViewerSession.h"
#include "client/ViewerSound.h"
#include "platform/wave/Wave.h"

#include <cstdint>
#include <memory>
#include <string>

using namespace lumora;

namespace {

class StreamLink : public TSessionTransport {
public:
    StreamLink(const std::uint8_t* data, std::size_t size) : input_(data, size) {}

    bool Connected() const override { return connected_; }
    void Write(const void*, std::size_t) override
    {
        if (!connected_)
            throw std::runtime_error("Not connected.");
    }
    std::size_t ReadSome(void* data, std::size_t size) override
    {
        if (!connected_)
            throw std::runtime_error("Not connected.");
        // Pieces of 1 to 61 bytes, then whatever is asked, in a fixed pattern.
        const std::size_t piece = ++reads_ % 5 == 0 ? size : 1 + (reads_ * 7919) % 61;
        const std::uint8_t* from = nullptr;
        const std::size_t n = input_.Take(std::min(size, piece), from);
        std::copy_n(from, n, static_cast<std::uint8_t*>(data));
        return n;
    }
    void Disconnect() override { connected_ = false; }
    bool Exhausted() const { return input_.Left() == 0; }

private:
    fuzz::Input input_;
    bool connected_ = true;
    std::size_t reads_ = 0;
};

class DecodingView : public TSessionView {
public:
    void SetStatusText(const std::string&, int) override {}
    void SetConnectImage(int) override {}
    void ShowPicture(const std::uint8_t* data, std::size_t size) override { DecodePicture(data, size); }
    void ShowError(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    StreamLink link(data, size);
    DecodingView view;
    std::int64_t now = 0;
    static const bool nullOutput = (wave::SetMapperDevice(false, "null"), true);
    (void)nullOutput;
    const std::unique_ptr<TViewerSound> sound = MakeDeviceSound();
    TViewerSession session(link, view, sound, [&now] { return now; });
    session.Start();
    for (;;) {
        if (session.WantsRead()) {
            if (link.Exhausted())
                break;
            session.OnReadable();
        } else if (const std::optional<std::int64_t> wake = session.WakeAt()) {
            now = std::max(now, *wake);
            session.OnTimer();
        } else {
            break;   // the session has given up on this connection
        }
    }
    return 0;
}

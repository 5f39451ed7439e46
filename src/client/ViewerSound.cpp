#include "client/ViewerSound.h"

namespace {

// Placeholder until the converter and the wave output are wired in.
class TNoSound : public TViewerSound {
public:
    void Start(const std::uint8_t*, std::size_t) override {}
    void Play(const std::uint8_t*, std::size_t) override {}
};

} // namespace

std::unique_ptr<TViewerSound> MakeDeviceSound()
{
    return std::make_unique<TNoSound>();
}

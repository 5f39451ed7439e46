/*
 * Implements the device base class. Open and Close wrap the derived DoOpen and DoClose between the
 * Before and After events, and FActive makes repeated calls do nothing. Device notices arrive as
 * Qt events on the notice window and are unpacked into a TMessage for the virtual WndProc. Buffer
 * memory comes from a pool matched by size. GetBlock reuses a freed block or mallocs a new one
 * with a hidden size prefix, ReleaseBlock returns a block to the pool, and FreeAllBlocks frees
 * everything at each open, each close and on destruction.
 */
#include "deaudio/deAudioIO.h"

#include <QDebug>

#include <cstdlib>
#include <cstring>

namespace lumora {

// Receives the device's notices on the component's thread and hands them to
// the component's window procedure. An exception from it goes on to the
// application's handler, as from any event handler.
class TdeAudioIO::TNoticeWindow : public QObject {
public:
    explicit TNoticeWindow(TdeAudioIO* owner) : Owner(owner) {}

    bool event(QEvent* e) override
    {
        // Any other event goes on to QObject, so the window still acts as an ordinary object.
        if (e->type() != wave::WaveNotice::EventType())
            return QObject::event(e);
        auto* notice = static_cast<wave::WaveNotice*>(e);
        TMessage message;
        message.Msg = notice->Msg;
        message.WParam = notice->WParam;
        message.LParam = notice->LParam;
        Owner->WndProc(message);
        return true;
    }

private:
    TdeAudioIO* Owner;
};

TdeAudioIO::TdeAudioIO(QObject* AOwner)
    : QObject(AOwner), FFormat(std::make_unique<TdeWaveFormat>()), FWindow(std::make_unique<TNoticeWindow>(this))
{
}

TdeAudioIO::~TdeAudioIO()
{
    // The device class has closed the device already; pending notices die with the window.
    FWindow.reset();
    // Headers live in pool blocks, so the list is emptied before those blocks are freed.
    FHeadersInUse.clear();
    FreeAllBlocks();
}

void TdeAudioIO::CloseOnDestroy() noexcept
{
    try {
        // Caught so that a failure while closing is only logged and does not escape a noexcept
        // path.
        SetActive(false);
    } catch (const std::exception& e) {
        qWarning("closing an audio device on destruction failed: %s", e.what());
    }
}

void TdeAudioIO::Open()
{
    if (FActive)
        return;
    // Each opening starts with an empty pool.
    FreeAllBlocks();
    if (BeforeOpen)
        BeforeOpen(this);
    DoOpen();
    // Set only after DoOpen returns; if DoOpen throws, the component stays closed and AfterOpen
    // does not fire.
    FActive = true;
    if (AfterOpen)
        AfterOpen(this);
}

void TdeAudioIO::Close()
{
    if (!FActive)
        return;
    if (BeforeClose)
        BeforeClose(this);
    DoClose();
    // Freed only after DoClose, once the device holds no buffer; if DoClose throws, FActive stays
    // true and the blocks stay allocated.
    FreeAllBlocks();
    FActive = false;
    if (AfterClose)
        AfterClose(this);
}

void TdeAudioIO::SetActive(bool Value)
{
    if (Value == FActive)
        return;
    if (Value)
        Open();
    else
        Close();
}

void TdeAudioIO::Loaded()
{
    if (FAutoOpen)
        SetActive(true);
}

void TdeAudioIO::SetBufferCount(std::uint8_t Value)
{
    FBufferCount = Value;
}

void TdeAudioIO::CheckInactive() const
{
    if (FActive)
        throw EACMAudioIOError(AudioConsts::SWhileActive);
}

void TdeAudioIO::CheckActive() const
{
    if (!FActive)
        throw EACMAudioIOError(AudioConsts::SWhileNotActive);
}

QObject* TdeAudioIO::WindowHandle() const
{
    return FWindow.get();
}

void TdeAudioIO::WndProc(TMessage&) {}

std::int32_t TdeAudioIO::StoredSize(const void* Block)
{
    std::int32_t size;
    // Copied with memcpy because the size sits in the four bytes just before the block and may not
    // be read through a cast.
    std::memcpy(&size, static_cast<const char*>(Block) - sizeof size, sizeof size);
    return size;
}

void* TdeAudioIO::GetBlock(std::int32_t Size)
{
    // An exact match wins wherever it stands; otherwise the least excess, which
    // must stay below Size itself, so a block is never used for less than half.
    std::size_t best = FFreeBlocks.size();
    std::int32_t bar = Size;
    for (std::size_t i = 0; i < FFreeBlocks.size(); ++i) {
        const std::int32_t s = StoredSize(FFreeBlocks[i]);
        if (s == Size) {
            best = i;
            break;
        }
        // Because bar starts at Size, the excess must be strictly below it: for Size 100, a
        // 199-byte block qualifies and a 200-byte block does not.
        if (s > Size && s - Size < bar) {
            bar = s - Size;
            best = i;
        }
    }
    if (best < FFreeBlocks.size()) {
        void* block = FFreeBlocks[best];
        FFreeBlocks.erase(FFreeBlocks.begin() + static_cast<std::ptrdiff_t>(best));
        return block;
    }

    // A negative size is refused before the cast to size_t would turn it into a huge request.
    if (Size < 0)
        throw EACMAudioOutError(AudioConsts::SCannotAllocateMemory);
    void* memory = std::malloc(BlockOverhead + static_cast<std::size_t>(Size));
    if (memory == nullptr)
        throw EACMAudioOutError(AudioConsts::SCannotAllocateMemory);
    try {
        // Recorded before the block is handed out, so FreeAllBlocks frees it even if it is never
        // released.
        FAllBlocks.push_back(memory);
    } catch (...) {
        std::free(memory);
        throw EACMAudioOutError(AudioConsts::SCannotAllocateMemory);
    }
    // The 16-byte offset keeps malloc's alignment, and the size goes into bytes 12 to 15 of the
    // prefix.
    char* block = static_cast<char*>(memory) + BlockOverhead;
    std::memcpy(block - sizeof Size, &Size, sizeof Size);
    return block;
}

void TdeAudioIO::ReleaseBlock(void* Block)
{
    // The block joins the end of the free list, where GetBlock finds it by its stored size.
    FFreeBlocks.push_back(Block);
}

void TdeAudioIO::FreeAllBlocks()
{
    FFreeBlocks.clear();
    for (void* memory : FAllBlocks)
        std::free(memory);
    FAllBlocks.clear();
}

} // namespace lumora

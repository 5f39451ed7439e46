/*
 * Implements the state that the user-interface thread shares with each viewer's network thread.
 * The user-interface thread stores JPEG pictures into frame slots, flags them for every viewer and
 * queues compressed sound per viewer. Each network thread reads a request header and answers it
 * with the queued sound, the flagged picture, an empty reply or the current format. A reply writes
 * a picture straight from a pinned buffer while a new picture goes into another one. Every lock is
 * released before bytes go to the socket: sound is swapped into the viewer's private buffer, and a
 * picture is held only by its pin.
 */
#include "server/CommonU.h"

#include "common/MMSystem.h"
#include "platform/acm/AcmDriver.h"
#include "platform/net/TcpServer.h"

#include <algorithm>

namespace lumora {

TClient::TClient() : ConnectTime(std::chrono::system_clock::now()), LastAccess(ConnectTime) {}

void TClient::SetHostName(const std::string& label)
{
    // Keeps the first HostNameLimit bytes; shorter labels are kept whole.
    HostName = label.substr(0, HostNameLimit);
}

void TClientList::Add(TClient* client)
{
    std::lock_guard lock(lock_);
    clients_.push_back(client);
}

void TClientList::Remove(TClient* client)
{
    std::lock_guard lock(lock_);
    // Erase-remove drops every occurrence; removing a client that is not listed does nothing.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

std::size_t TClientList::Count() const
{
    std::lock_guard lock(lock_);
    return clients_.size();
}

// --- user-interface thread -------------------------------------------------------

void TViewerRegistry::ClearFrameSlots()
{
    std::unique_lock lock(FrameLock);
    for (TFrameSlot& slot : FrameSlots)
        slot.Clear();
}

void TViewerRegistry::StoreFrame(std::span<const std::uint8_t> jpeg, int slot)
{
    // at() throws std::out_of_range for a slot outside 0..2.
    FrameSlots.at(static_cast<std::size_t>(slot)).Store(jpeg, FrameLock);
}

std::vector<std::uint8_t> TViewerRegistry::StoredFrame(int slot)
{
    std::shared_lock lock(FrameLock);
    return FrameSlots.at(static_cast<std::size_t>(slot)).Data();
}

// --- frame slots ---------------------------------------------------------------------

const std::vector<std::uint8_t>& TFrameSlot::Data() const
{
    // A static empty vector keeps the returned reference valid when nothing is stored.
    static const std::vector<std::uint8_t> none;
    return current_ != nullptr ? current_->Bytes : none;
}

const TFrameBuffer* TFrameSlot::Pin() const
{
    // Relaxed order is enough here: the caller holds FrameLock shared, so this increment comes
    // before Store's scan under the exclusive lock.
    if (current_ != nullptr)
        current_->Readers.fetch_add(1, std::memory_order_relaxed);
    return current_;
}

void TFrameSlot::Unpin(const TFrameBuffer* buffer)
{
    // Release: the reply's reads of the bytes come before a store that reuses them.
    if (buffer != nullptr)
        const_cast<TFrameBuffer*>(buffer)->Readers.fetch_sub(1, std::memory_order_release);
}

void TFrameSlot::Store(std::span<const std::uint8_t> jpeg, std::shared_mutex& frameLock)
{
    TFrameBuffer* target = nullptr;
    {
        std::unique_lock lock(frameLock);
        // No reply can pin a buffer that is not the slot's, so one without
        // readers stays free until it becomes the slot's below.
        for (auto& b : buffers_) {
            // Skips the shown buffer and any buffer still pinned; the acquire pairs with Unpin's
            // release.
            if (b.get() != current_ && b->Readers.load(std::memory_order_acquire) == 0) {
                target = b.get();
                break;
            }
        }
        // A new buffer is added only when every other buffer is pinned, so the count grows only
        // with replies in progress.
        if (target == nullptr)
            target = buffers_.emplace_back(std::make_unique<TFrameBuffer>()).get();
    }
    // A picture of the same size (or smaller) reuses the buffer's memory.
    target->Bytes.assign(jpeg.begin(), jpeg.end());
    std::unique_lock lock(frameLock);
    // The buffer is published under the exclusive lock, so any later Pin sees the completed bytes.
    current_ = target;
}

void TViewerRegistry::MarkFrameReady(bool value)
{
    // This runs under ClientList's lock, so no viewer can be removed and freed during the loop.
    ClientList.ForEach([value](TClient& c) { c.FrameReady = value; });
}

void TViewerRegistry::QueueSound(const std::uint8_t* data, std::int32_t count, std::int32_t limit)
{
    ClientList.ForEach([=, this](TClient& c) {
        // SoundLock is taken inside ClientList's lock, the one nesting the header allows.
        std::lock_guard lock(SoundLock);
        // The cap drops the whole queue of a viewer that has not polled for too long.
        if (limit > 0 && c.SoundBuffer.size() > static_cast<std::size_t>(limit))
            c.SoundBuffer.clear();
        if (c.SoundWanted) {
            if (count > 0)
                c.SoundBuffer.insert(c.SoundBuffer.end(), data, data + count);
            // The flag is set even when count is 0, so the next poll sends a sound reply, which
            // may be empty.
            c.SoundReady = true;
        } else {
            // A viewer that does not want sound always keeps an empty queue.
            c.SoundBuffer.clear();
        }
    });
}

TFormatBuffer DefaultFormatReply()
{
    // The design codec format: GSM 6.10 (65-byte blocks of 320 samples), 22050 Hz, mono.
    const acm::FormatRecord gsm = acm::BlockCodecRecord(WAVE_FORMAT_GSM610, 22050, 1, 65, 320, 0);
    TFormatBuffer buffer{};
    // Bytes past the record stay zero from the value-initialized buffer.
    std::copy(gsm.bytes.begin(), gsm.bytes.end(), buffer.begin());
    return buffer;
}

void TViewerRegistry::SetFormatReplyBuffer(const TFormatBuffer& format)
{
    std::lock_guard lock(formatLock_);
    formatReply_ = format;
}

TFormatBuffer TViewerRegistry::FormatReplyBuffer() const
{
    std::lock_guard lock(formatLock_);
    return formatReply_;
}

// --- network threads ---------------------------------------------------------------

void SendPacket(lumora::net::TcpConnection& connection, const TPacketHeader& header, const std::uint8_t* data)
{
    if (!connection.Connected())
        return;
    const TPacketHeader::Bytes head = header.Encode();
    // Without data the payload length is 0, whatever header.Size says.
    connection.Write(head.data(), head.size(), data, data != nullptr ? header.Size : 0);
}

void SendFormatPacket(lumora::net::TcpConnection& connection, TPacketHeader& header, const TDataBlock& block)
{
    header.Kind = packet::KindFormat;
    header.SubKind = 0;
    header.Size = static_cast<std::uint32_t>(block.Size());
    SendPacket(connection, header, block.Data.data());
}

bool TViewerRegistry::ReplyToPoll(lumora::net::TcpConnection& connection, TClient& client)
{
    client.LastAccess = std::chrono::system_clock::now();
    if (client.SoundReady) {
        // clear keeps the capacity; the swap hands that memory to the shared queue, so both
        // buffers reuse memory and the write happens after SoundLock is released.
        client.SoundOut.clear();
        {
            std::lock_guard lock(SoundLock);
            client.SoundOut.swap(client.SoundBuffer);
            client.SoundReady = false;
        }
        SendPacket(connection, packet::SoundReply(static_cast<std::uint32_t>(client.SoundOut.size())),
                   client.SoundOut.data());
        return true;
    }
    // exchange clears the flag in one step, so a picture flagged again during this reply goes out
    // on the next poll.
    if (client.FrameReady.exchange(false)) {
        const TFrameBuffer* frame = nullptr;
        {
            std::shared_lock lock(FrameLock);
            // The shared lock is held only while pinning; the pin alone keeps the bytes unchanged
            // during the write.
            frame = FrameSlots.at(static_cast<std::size_t>(client.FrameSlot)).Pin();
        }
        // The guard unpins the buffer even when SendPacket throws.
        struct Unpin {
            const TFrameBuffer* frame;
            ~Unpin() { TFrameSlot::Unpin(frame); }
        } unpin{frame};
        // With no stored picture, the reply is an image reply of size 0 with no payload.
        const std::uint32_t size = frame != nullptr ? static_cast<std::uint32_t>(frame->Bytes.size()) : 0;
        SendPacket(connection, packet::ImageReply(size), frame != nullptr ? frame->Bytes.data() : nullptr);
        return true;
    }
    SendPacket(connection, packet::EmptyReply(), nullptr);
    return false;
}

void TViewerRegistry::ReplyWithFormat(lumora::net::TcpConnection& connection, TClient& client, const TFormatBuffer& format,
                                      bool soundWanted)
{
    client.LastAccess = std::chrono::system_clock::now();
    TDataBlock formatBlock;
    // FormatReplyBuffer returned a copy, so no lock is held while the format is written.
    formatBlock.Data.assign(format.begin(), format.end());
    TPacketHeader header;
    SendFormatPacket(connection, header, formatBlock);
    // The sound wish is recorded after the reply is sent; turning sound off empties the queue so
    // that old sound is not sent later.
    std::lock_guard lock(SoundLock);
    if (!soundWanted)
        client.SoundBuffer.clear();
    client.SoundWanted = soundWanted;
}

std::uint8_t TViewerRegistry::AnswerRequest(lumora::net::TcpConnection& connection, TClient& client, bool* fresh)
{
    bool sent = false;
    std::uint8_t bytes[TPacketHeader::WireSize];
    // Blocks until a whole header has arrived.
    connection.ReadExact(bytes, sizeof bytes);
    const TPacketHeader request = TPacketHeader::Decode(bytes);
    switch (request.Kind) {
    case packet::KindFormat:
        ReplyWithFormat(connection, client, FormatReplyBuffer(), request.SubKind != 0);
        break;
    case packet::KindData:
        sent = ReplyToPoll(connection, client);
        break;
    default:
        break; // no reply; the next request follows
    }
    // Format replies and unknown kinds report false.
    if (fresh != nullptr)
        *fresh = sent;
    return request.Kind;
}

} // namespace lumora

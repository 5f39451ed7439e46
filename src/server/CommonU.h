#pragma once
// What the user-interface thread (pictures, sound) shares with the network
// threads (one per viewer): the registered viewers, each viewer's flags and
// sound queue, the newest JPEG picture, the format that format requests are
// answered with, and the operations that put them in and send them out.
//
// Locks (members of TViewerRegistry): ClientList's own lock (membership),
// SoundLock (every viewer's sound queue and sound wish), FrameLock (which buffer
// each frame slot shows, many readers), and the format buffer's own lock.
// SoundLock is taken alone or inside ClientList's lock; the others are always
// taken alone. Nothing is written to a socket while
// any of them is held: the bytes are copied or moved out first.
#include "common/Protocol.h"
#include "platform/net/TcpServer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

namespace lumora {

// A byte block: a stored picture, or a reply's private copy.
struct TDataBlock {
    std::vector<std::uint8_t> Data;
    std::int32_t Size() const { return static_cast<std::int32_t>(Data.size()); }
};

// The server's record of one connected viewer, owned by its connection (the
// connection's thread creates and frees it); other threads reach it only
// through ClientList, which it leaves before it is freed.
class TClient : public lumora::net::ConnectionState {
public:
    static constexpr std::size_t HostNameLimit = 20;

    TClient();

    std::string HostName;   // host label, at most 20 bytes; set once at connection
    std::chrono::system_clock::time_point ConnectTime;
    std::chrono::system_clock::time_point LastAccess; // own thread only
    lumora::net::TcpConnection* Thread = nullptr;             // the connection; set at connection

    std::atomic<bool> FrameReady{false}; // set under ClientList's lock, cleared by the own thread
    std::atomic<bool> SoundReady{false}; // changed under SoundLock, read without it
    bool SoundWanted = false;            // SoundLock
    std::int32_t FrameSlot = 0;          // always 0
    std::vector<std::uint8_t> SoundBuffer; // SoundLock: compressed blocks in order

    // The own thread's private sound reply buffer, kept so that replies reuse memory.
    std::vector<std::uint8_t> SoundOut;

    // Sets HostName, cut to its first 20 bytes.
    void SetHostName(const std::string& label);
};

// The list of registered viewers with its own lock; it does not own them.
class TClientList {
public:
    void Add(TClient* client);
    void Remove(TClient* client);
    // Runs fn(client) for every viewer in registration order with the list locked.
    template <typename F>
    void ForEach(F&& fn)
    {
        std::lock_guard lock(lock_);
        for (TClient* c : clients_)
            fn(*c);
    }
    std::size_t Count() const;

private:
    mutable std::mutex lock_;
    std::vector<TClient*> clients_; // lock_
};

// A stored picture's bytes, and how many replies are writing them now.
struct TFrameBuffer {
    std::vector<std::uint8_t> Bytes;
    std::atomic<int> Readers{0};
};

// One frame slot. A reply writes the picture straight from the slot's buffer
// instead of copying it: a new picture goes into another buffer, one that no
// reply uses, and then becomes the slot's. A buffer is thus never changed while
// a reply writes from it, and a slot holds at most one buffer per reply in
// progress besides its own; their memory is reused from picture to picture.
// The lock that guards which buffer the slot shows is its registry's FrameLock.
class TFrameSlot {
public:
    // FrameLock held either way: the stored picture (empty when none).
    const std::vector<std::uint8_t>& Data() const;
    // FrameLock held either way: the stored picture, kept unchanged until
    // Unpin (nullptr when none is stored).
    const TFrameBuffer* Pin() const;
    static void Unpin(const TFrameBuffer* buffer);
    // User-interface thread, frameLock not held: stores a copy of jpeg.
    void Store(std::span<const std::uint8_t> jpeg, std::shared_mutex& frameLock);
    // FrameLock held for writing: no picture stored.
    void Clear() { current_ = nullptr; }

private:
    std::vector<std::unique_ptr<TFrameBuffer>> buffers_; // changed under FrameLock held for writing
    TFrameBuffer* current_ = nullptr;                    // FrameLock
};

// The 512-byte format that format requests are answered with. It starts as
// the design codec format (GSM 6.10, 22050 Hz, mono); the sound window sets
// the converter's output format whenever it changes. Copies are always whole.
using TFormatBuffer = std::array<std::uint8_t, packet::FormatBufferSize>;
TFormatBuffer DefaultFormatReply();

// What the user-interface thread (pictures, sound) shares with the network
// threads (one per viewer): the registered viewers, each viewer's flags and
// sound queue, the newest JPEG picture and the format, with the operations that
// put them in and send them out. The program's stream service owns the one the
// server uses; it outlives every network thread.
class TViewerRegistry {
public:
    TClientList ClientList;
    std::mutex SoundLock;                 // every viewer's SoundBuffer, SoundReady changes, SoundWanted
    std::shared_mutex FrameLock;          // which buffer each slot shows
    std::array<TFrameSlot, 3> FrameSlots; // slot 0: the newest JPEG picture; 1 and 2 unused

    // --- user-interface thread ---------------------------------------------------

    // Empties the frame slots (once at start, before any picture exists).
    void ClearFrameSlots();
    // Stores one JPEG file as the picture of a slot (0); the bytes are copied.
    void StoreFrame(std::span<const std::uint8_t> jpeg, int slot = 0);
    // Flags (or unflags) the stored picture for every registered viewer.
    void MarkFrameReady(bool value);
    // Queues a block of compressed sound for every viewer that wants sound. A
    // queue that holds more than limit bytes (limit > 0) is emptied first.
    void QueueSound(const std::uint8_t* data, std::int32_t count, std::int32_t limit);
    // The format of the sound that viewers are sent from now on.
    void SetFormatReplyBuffer(const TFormatBuffer& format);

    // --- any thread ---------------------------------------------------------------

    TFormatBuffer FormatReplyBuffer() const;
    // A copy of the picture stored in a slot (empty when none).
    std::vector<std::uint8_t> StoredFrame(int slot = 0);

    // --- network threads ----------------------------------------------------------

    // Answers a PollRequest: the queued sound, else the flagged picture, else
    // empty. True when sound or a picture went out.
    bool ReplyToPoll(lumora::net::TcpConnection& connection, TClient& client);
    // Answers a FormatRequest with format and records the viewer's sound wish.
    void ReplyWithFormat(lumora::net::TcpConnection& connection, TClient& client, const TFormatBuffer& format,
                         bool soundWanted);
    // Reads one request header off the connection and answers it (other Kinds get
    // no reply); returns the request's Kind. fresh, when given, tells whether the
    // reply carried sound or a picture. Raises ESocketError when the connection
    // ends first.
    std::uint8_t AnswerRequest(lumora::net::TcpConnection& connection, TClient& client, bool* fresh = nullptr);

private:
    mutable std::mutex formatLock_; // formatReply_; never held while anything else is locked
    TFormatBuffer formatReply_ = DefaultFormatReply();
};

// --- network threads ---------------------------------------------------------------

// Writes a header and its Size payload bytes as one write, unless the
// connection is closed already (then nothing, and no error).
void SendPacket(lumora::net::TcpConnection& connection, const TPacketHeader& header, const std::uint8_t* data);
// Fills in a FormatReply header for the block and sends it.
void SendFormatPacket(lumora::net::TcpConnection& connection, TPacketHeader& header, const TDataBlock& block);

} // namespace lumora

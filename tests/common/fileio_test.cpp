/*
 * Checks that WriteAll and ReadAll move every byte across a pipe while a signal without restart
 * keeps interrupting the calling thread and a peer thread moves the bytes in small, slow steps.
 * The test thread blocks again and again, so each call must carry on after EINTR and short counts.
 * A second test checks that a failing write returns the count that went through and leaves errno
 * set.
 */
#include "common/FileIo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

using lumora::ReadAll;
using lumora::WriteAll;
using namespace std::chrono_literals;

namespace {

// The handler counts each signal, so the test can prove that interruptions really happened.
std::atomic<int> interruptions{0};

void CountInterruption(int)
{
    ++interruptions;
}

// Interrupts the calling thread with a signal (no restart) every 100 µs, so
// its blocking reads and writes come back early or with EINTR.
class Interrupter {
public:
    Interrupter() : target_(pthread_self())
    {
        // sa_flags stays zero, so SA_RESTART is not set and an interrupted read or write returns
        // early or fails with EINTR instead of resuming.
        struct sigaction action {};
        action.sa_handler = CountInterruption;
        sigaction(SIGUSR1, &action, &previous_);
        poker_ = std::thread([this] {
            while (!stop_) {
                pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(100us);
            }
        });
    }
    ~Interrupter()
    {
        stop_ = true;
        poker_.join();
        // The old handler is put back only after the poker thread has joined, so no SIGUSR1 can
        // arrive after it is restored.
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    pthread_t target_;
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread poker_;
};

std::vector<char> Pattern(std::size_t size)
{
    std::vector<char> bytes(size);
    // The byte depends on the position and, through the division, on which 4093-byte stretch it is
    // in, so a lost, doubled or moved stretch shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 4093);
    return bytes;
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void CloseWriteEnd()
    {
        ::close(fds[1]);
        // Set to -1 so that the destructor does not close the descriptor a second time.
        fds[1] = -1;
    }
};

// A peer that moves the pipe's bytes in small steps, slowly enough that the
// interrupted side blocks again and again.
void SlowCopy(int from, int to, std::vector<char>& bytes, bool reading)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t step = std::min<std::size_t>(16384, bytes.size() - done);
        const ssize_t n = reading ? ::read(from, bytes.data() + done, step) : ::write(to, bytes.data() + done, step);
        // Stops at end of file or on an error and leaves the rest of the buffer untouched.
        if (n <= 0)
            return;
        done += std::size_t(n);
        std::this_thread::sleep_for(50us);
    }
}

TEST(FileIoTest, InterruptedAndShortTransfersStillMoveEveryByte)
{
    // 4 MiB is far more than a pipe holds, so the writer must block and be resumed many times.
    const std::vector<char> sent = Pattern(4 << 20);
    interruptions = 0;
    {
        Pipe pipe;
        std::vector<char> received(sent.size());
        std::thread reader([&] { SlowCopy(pipe.fds[0], -1, received, true); });
        {
            Interrupter interrupter;
            EXPECT_EQ(WriteAll(pipe.fds[1], sent.data(), sent.size()), sent.size());
        }
        // Closing the write end gives the reader an end of file, so it returns even if bytes were
        // lost.
        pipe.CloseWriteEnd();
        reader.join();
        EXPECT_EQ(received, sent);
    }
    {
        Pipe pipe;
        std::vector<char> source = sent;
        std::thread writer([&] {
            SlowCopy(-1, pipe.fds[1], source, false);
            pipe.CloseWriteEnd();
        });
        // 100 spare bytes mean that ReadAll can stop only at end of file, and the returned count
        // must then be the number of bytes actually read.
        std::vector<char> received(sent.size() + 100);
        {
            Interrupter interrupter;
            // Everything there is, then the end of the file.
            EXPECT_EQ(ReadAll(pipe.fds[0], received.data(), received.size()), sent.size());
        }
        writer.join();
        received.resize(sent.size());
        EXPECT_EQ(received, sent);
    }
    // If there was no interruption at all, the test would prove nothing about EINTR.
    EXPECT_GT(interruptions, 0);
}

TEST(FileIoTest, AFailedWriteReportsWhatWentThroughAndWhy)
{
    Pipe pipe;
    const std::vector<char> bytes = Pattern(100);
    errno = 0;
    // The read end of a pipe refuses writes, so nothing goes through and errno is left at EBADF.
    EXPECT_EQ(WriteAll(pipe.fds[0], bytes.data(), bytes.size()), 0u); // the read end
    EXPECT_EQ(errno, EBADF);
    // A zero-length write moves nothing and returns zero.
    EXPECT_EQ(WriteAll(pipe.fds[1], bytes.data(), 0), 0u);
}

} // namespace

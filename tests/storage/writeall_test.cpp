// Every write of the program goes through one loop, to a file, to the pipe
// of a program that pastes, or to the socket of the clipboard's holder:
// whole, whatever pace the reader keeps, and never killed by a reader that
// went.
#include "storage/writeall.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of a pipe or of a local socket, closed when it goes.
struct Channel
{
    explicit Channel(bool socket)
    {
        if (socket) {
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        } else {
            ::pipe2(ends, O_CLOEXEC);
            ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        }
    }
    ~Channel()
    {
        for (int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void CloseReader()
    {
        ::close(ends[0]);
        ends[0] = -1;
    }
    int reader() const { return ends[0]; }
    int writer() const { return ends[1]; }

    int ends[2] = {-1, -1};
};

// Many times what a pipe or a socket holds, taken by a reader that pauses
// between small reads: the writer waits for room and goes on.
TEST(WriteAll, AReaderThatTakesTheBytesSlowlyGetsThemAll)
{
    std::string bytes(2 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    for (const bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Channel channel(socket);
        std::string received;
        std::thread reader([&] {
            char chunk[65536];
            for (int reads = 0;; ++reads) {
                const ssize_t n = ::read(channel.reader(), chunk, sizeof chunk);
                if (n <= 0)
                    return;
                received.append(chunk, static_cast<std::size_t>(n));
                if (reads % 4 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        EXPECT_TRUE(storage::WriteAll(channel.writer(), bytes, storage::RoomUntil(Clock::now() + std::chrono::seconds(60))));
        ::close(channel.ends[1]);
        channel.ends[1] = -1;
        reader.join();
        EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
    }
}

// The program that asked for the clipboard went away: the write fails with
// EPIPE, and the process lives on (no SIGPIPE, which would end it).
TEST(WriteAll, AReaderThatWentFailsTheWriteAndNothingElse)
{
    Channel channel(true);
    channel.CloseReader();
    EXPECT_FALSE(storage::WriteAll(channel.writer(), "text", storage::RoomUntil(Clock::now() + std::chrono::seconds(5))));
    EXPECT_EQ(errno, EPIPE);
}

// A reader that never reads keeps the writer no longer than it was given.
TEST(WriteAll, AReaderThatNeverReadsIsGivenUpAtTheDeadline)
{
    const std::string bytes(4 << 20, 'x');
    for (const bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Channel channel(socket);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(storage::WriteAll(channel.writer(), bytes, storage::RoomUntil(start + std::chrono::milliseconds(300))));
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(290));
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
}

}  // namespace

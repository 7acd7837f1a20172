#include "storage/writeall.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace storage {

namespace {

// Every write of the program goes through here: at offset when one is
// given, else on from fd's own.
bool Write(int fd, std::string_view bytes, std::optional<off_t> offset, const WaitForRoom& waitForRoom)
{
    // Tried as a socket until fd says it is none.
    bool socket = !offset && waitForRoom;
    while (!bytes.empty()) {
        ssize_t n = -1;
        if (offset) {
            n = ::pwrite(fd, bytes.data(), bytes.size(), *offset);
        } else if (socket) {
            n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else {
            n = ::write(fd, bytes.data(), bytes.size());
        }
        if (n < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if ((error == EAGAIN || error == EWOULDBLOCK) && waitForRoom && waitForRoom(fd))
                continue;
            errno = error;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset)
            *offset += n;
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes, const WaitForRoom& waitForRoom)
{
    return Write(fd, bytes, std::nullopt, waitForRoom);
}

bool WriteAll(int fd, std::span<const std::string_view> pieces)
{
    // As few calls as the kernel takes: a folder of a hundred thousand
    // entries is twice as many pieces.
    constexpr std::size_t kBatch = 1024;  // IOV_MAX on Linux
    std::size_t next = 0;                 // the first piece not written whole
    std::size_t writtenOf = 0;            // of it, the bytes written already
    iovec batch[kBatch];
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < kBatch; ++i) {
            const std::string_view piece = i == next ? pieces[i].substr(writtenOf) : pieces[i];
            if (!piece.empty())
                batch[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
        if (count == 0)
            return true;
        const ssize_t n = ::writev(fd, batch, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Past the pieces written whole, and into the one written in part.
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].size() - writtenOf) {
            left -= pieces[next].size() - writtenOf;
            writtenOf = 0;
            ++next;
        }
        writtenOf += left;
    }
    return true;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset)
{
    return Write(fd, bytes, offset, {});
}

bool WaitUntilReady(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

WaitForRoom RoomUntil(std::chrono::steady_clock::time_point deadline)
{
    return [deadline](int fd) { return WaitUntilReady(fd, POLLOUT, deadline); };
}

}  // namespace storage

#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

namespace storage {

// Waits until fd takes more bytes; false gives the write up.
using WaitForRoom = std::function<bool(int fd)>;

// Writes all of bytes to fd, on from its offset, going on where a signal cut
// a write short. False, with errno, when a write fails.
//
// With waitForRoom, fd is a pipe or a socket that a reader empties as it
// pleases: where it is full (set O_NONBLOCK; a socket never waits here,
// however it is set), waitForRoom waits for room. A socket whose reader has
// gone fails the write with EPIPE instead of raising SIGPIPE.
bool WriteAll(int fd, std::string_view bytes, const WaitForRoom& waitForRoom = {});
// The pieces, one after the other.
bool WriteAll(int fd, std::span<const std::string_view> pieces);
// At offset, whatever fd's own offset is.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

// Waits until fd is ready for events (as poll(2) names them) or deadline
// has passed; whether it is ready.
bool WaitUntilReady(int fd, short events, std::chrono::steady_clock::time_point deadline);
// A WaitForRoom that waits until deadline at the latest, for all of a write.
WaitForRoom RoomUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace storage

#pragma once

// Which running copy of the program made a file. A data directory may be
// shared by several machines (a network share), each running copies of the
// program: a copy must tell the leftovers of a dead copy of its own machine
// from what a live copy, here or elsewhere, is still working on. Kernel
// locks cannot tell: most network shares keep them on the machine that
// took them. So the files a copy makes for a while (the data lock, the
// temporary file of a save, the kept copy of an in-place write) say who
// made them, and a copy judges them by that.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

struct CopyId
{
    std::string user;  // the login name, for people who read a lock file
    std::string host;  // the machine's name
    // This boot of this machine's kernel and its process namespace, as 16
    // hexadecimal digits; empty where it cannot be known (no /proc). Two
    // machines may have one name; they never have one key.
    std::string machine;
    pid_t pid = 0;
    // When the process started, in clock ticks after the boot (0: not
    // known): a process that took the pid of a dead one started later.
    std::uint64_t started = 0;
};

// This copy of the program.
const CopyId& ThisCopy();

enum class Liveness
{
    kAlive,    // a process of this machine that is still running
    kDead,     // of this machine, and gone (or the machine was started anew)
    kUnknown,  // of another machine, or nothing tells
};

// Whether the copy that made a file still runs. Only a copy of this
// machine can be looked at: another machine's is kUnknown.
Liveness LivenessOf(const CopyId& copy);

// A short form for file names: the host name (letters, digits and '-',
// every other byte as '-', at most 32 of them), the first 8 digits of the
// machine key and the pid, joined by '_'.
std::string NameTag(const CopyId& copy);
// The copy a name tag names, as far as a tag tells (host, machine key
// prefix, pid); nothing when the text is not a tag.
std::optional<CopyId> ParseNameTag(std::string_view tag);

}  // namespace storage

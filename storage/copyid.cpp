#include "storage/copyid.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace storage {

namespace {

constexpr std::size_t kTagHostLength = 32;
constexpr std::size_t kTagMachineLength = 8;

// A small file of the kernel's, whole; empty when it cannot be read (a
// process's files go when it ends, even while they are read).
std::string ReadSmallFile(const char* path)
{
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// 64 bits of the text (FNV-1a), as 16 hexadecimal digits.
std::string Key(std::string_view text)
{
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
    return digits;
}

std::string MachineKey()
{
    const std::string boot = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    char ns[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (boot.empty() || n <= 0)
        return {};
    return Key(boot + '/' + std::string(ns, static_cast<std::size_t>(n)));
}

// What /proc tells of a process: its state letter and when it started, in
// clock ticks after the boot. Nothing when /proc does not tell.
struct ProcessStatus
{
    char state = '?';
    std::uint64_t started = 0;
};

std::optional<ProcessStatus> StatusOf(pid_t pid)
{
    const std::string stat = ReadSmallFile(("/proc/" + std::to_string(pid) + "/stat").c_str());
    // The process's name, in parentheses, may hold spaces and parentheses
    // of its own: the fields are counted after the last ')'.
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size())
        return std::nullopt;
    ProcessStatus status;
    status.state = stat[name + 2];  // field 3
    std::size_t at = name + 1;
    // The start time is field 22; the name was field 2.
    for (int field = 2; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    status.started = std::strtoull(stat.c_str() + at, nullptr, 10);
    return status;
}

bool IsHex(std::string_view text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return !text.empty();
}

CopyId Make()
{
    CopyId id;
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        id.host = host;
    if (const passwd* user = ::getpwuid(::geteuid()))
        id.user = user->pw_name;
    else
        id.user = std::to_string(::geteuid());
    id.machine = MachineKey();
    id.pid = ::getpid();
    if (const auto status = StatusOf(id.pid))
        id.started = status->started;
    return id;
}

}  // namespace

const CopyId& ThisCopy()
{
    // A child made by fork is another copy, with a pid of its own.
    static thread_local CopyId copy;
    if (copy.pid != ::getpid())
        copy = Make();
    return copy;
}

Liveness LivenessOf(const CopyId& copy)
{
    const CopyId& us = ThisCopy();
    if (copy.machine.empty() || us.machine.empty() || us.machine.compare(0, copy.machine.size(), copy.machine) != 0)
        return Liveness::kUnknown;
    if (copy.pid <= 0)
        return Liveness::kUnknown;
    if (::kill(copy.pid, 0) != 0 && errno == ESRCH)
        return Liveness::kDead;
    if (const auto status = StatusOf(copy.pid)) {
        // A process that has ended and waits only to be reaped.
        if (status->state == 'Z' || status->state == 'X')
            return Liveness::kDead;
        // The pid is taken; by the same process only if it started then.
        if (copy.started != 0 && status->started != copy.started)
            return Liveness::kDead;
    }
    return Liveness::kAlive;
}

std::string NameTag(const CopyId& copy)
{
    std::string tag;
    for (const char c : copy.host.substr(0, kTagHostLength)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        tag += plain ? c : '-';
    }
    if (tag.empty())
        tag.push_back('-');
    tag += '_';
    tag += copy.machine.empty() ? std::string(kTagMachineLength, '0') : copy.machine.substr(0, kTagMachineLength);
    tag += '_';
    tag += std::to_string(copy.pid);
    return tag;
}

std::optional<CopyId> ParseNameTag(std::string_view tag)
{
    const std::size_t second = tag.rfind('_');
    if (second == std::string_view::npos || second < kTagMachineLength + 2)
        return std::nullopt;
    const std::size_t first = second - kTagMachineLength - 1;
    if (tag[first] != '_' || first == 0 || first > kTagHostLength)
        return std::nullopt;
    const std::string_view host = tag.substr(0, first);
    const std::string_view machine = tag.substr(first + 1, kTagMachineLength);
    const std::string_view pid = tag.substr(second + 1);
    for (const char c : host) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return std::nullopt;
    }
    if (!IsHex(machine) || pid.empty() || pid.size() > 10)
        return std::nullopt;
    long long number = 0;
    for (const char c : pid) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number <= 0 || number > INT_MAX)
        return std::nullopt;
    CopyId copy;
    copy.host = std::string(host);
    // All zeros: the machine that made it could not tell its key.
    if (machine != std::string_view("00000000"))
        copy.machine = std::string(machine);
    copy.pid = static_cast<pid_t>(number);
    return copy;
}

}  // namespace storage

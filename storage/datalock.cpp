#include "storage/datalock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "storage/files.h"
#include "storage/filesystems.h"
#include "storage/recovery.h"
#include "storage/stamp.h"

namespace storage {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kFirstLine = "tovrimo data lock\n";
// Where exclusive creation cannot be trusted, the lock is a folder (mkdir
// makes one for one client only on every share), and this file in it says
// who holds it.
constexpr std::string_view kHolderFile = "holder";
// What is read of a file in the lock's place: a lock of ours is far
// shorter; anything longer is not ours, and is not read further.
constexpr std::size_t kMostRead = 4096;

thread_local const DataLock* g_innermost = nullptr;

// How often the making of the lock file may be refused with nothing in its
// place before the file system counts as one that makes no lock.
constexpr int kMostRefusals = 5;

// Says once per lock file and run that the operations go on without the
// lock; error tells why. Nothing is written on a read-only or a full file
// system, and every write says so itself: not a word then.
void SayGoingOnWithout(const std::string& path, int error)
{
    if (error == EROFS || error == ENOSPC || error == EDQUOT)
        return;
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!said.insert(path).second)
            return;
    }
    LogFailure("going on without the data lock: cannot make", path, error);
}

std::string Nonce()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return digits;
}

std::string Describe(const CopyId& copy)
{
    std::string text(kFirstLine);
    text += "user=" + copy.user + "\n";
    text += "host=" + copy.host + "\n";
    text += "machine=" + copy.machine + "\n";
    text += "pid=" + std::to_string(copy.pid) + "\n";
    text += "started=" + std::to_string(copy.started) + "\n";
    text += "nonce=" + Nonce() + "\n";
    return text;
}

// The copy a lock file names, when it is a lock file of ours.
std::optional<CopyId> HolderOf(std::string_view text)
{
    if (text.substr(0, kFirstLine.size()) != kFirstLine)
        return std::nullopt;
    CopyId copy;
    bool sawPid = false;
    text.remove_prefix(kFirstLine.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;  // cut short: not a whole lock file
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string value(line.substr(equals + 1));
        if (key == "user") {
            copy.user = value;
        } else if (key == "host") {
            copy.host = value;
        } else if (key == "machine") {
            copy.machine = value;
        } else if (key == "pid") {
            copy.pid = static_cast<pid_t>(std::strtol(value.c_str(), nullptr, 10));
            sawPid = copy.pid > 0;
        } else if (key == "started") {
            copy.started = std::strtoull(value.c_str(), nullptr, 10);
        }
    }
    if (!sawPid)
        return std::nullopt;
    return copy;
}

std::string InWords(const CopyId& copy)
{
    return copy.user + " on " + copy.host + " (process " + std::to_string(copy.pid) + ")";
}

// The status of fd as the file server has it now: a network file system
// may otherwise answer from what it keeps of an earlier look.
bool FreshStatus(int fd, struct statx& out)
{
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &out) == 0;
}

timespec TimeOf(const struct statx_timestamp& t)
{
    return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

std::int64_t Nanoseconds(const timespec& t)
{
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// What is in the lock's place.
struct Found
{
    bool gone = false;
    // What every machine sees of it alike: its bytes, or what a stat tells
    // of something that is not a lock file. A lock that is taken anew, or
    // by another copy, never looks the same.
    std::string shared;
    // The same, and what this machine alone sees (its inode here).
    std::string key;
    std::optional<CopyId> holder;  // when it is a lock file of ours
    std::optional<timespec> modified;
};

std::string StatusText(const struct statx& st)
{
    return std::to_string(st.stx_mode & S_IFMT) + ":" + std::to_string(st.stx_size) + ":" +
           std::to_string(st.stx_mtime.tv_sec);
}

// The first kMostRead bytes of the file open as fd.
std::string ReadHead(int fd)
{
    std::string bytes(kMostRead, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

Found Look(int folder, const std::string& name)
{
    Found found;
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct statx st {};
    if (!fd.valid()) {
        if (errno == ENOENT) {
            found.gone = true;
            return found;
        }
        // A link, or something we may not open: what a stat tells is all.
        if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &st) != 0) {
            found.gone = errno == ENOENT;
            found.key = found.shared = "unknown";
            return found;
        }
        found.shared = "other:" + StatusText(st);
    } else if (!FreshStatus(fd.get(), st)) {
        found.key = found.shared = "unknown";
        return found;
    } else if (S_ISDIR(st.stx_mode)) {
        // A lock folder says who holds it in its holder file; one without
        // (not written yet, or not ours) is told by its times.
        const FileDescriptor holder(::openat(fd.get(), std::string(kHolderFile).c_str(),
                                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct statx held {};
        std::string bytes;
        if (holder.valid() && FreshStatus(holder.get(), held) && S_ISREG(held.stx_mode) && held.stx_size <= kMostRead) {
            bytes = ReadHead(holder.get());
            found.holder = HolderOf(bytes);
        }
        found.shared = "folder:" + (found.holder ? std::string() : StatusText(st) + ":") + bytes;
    } else if (!S_ISREG(st.stx_mode)) {
        // A pipe, a device: nothing to read, only its times tell.
        found.shared = "other:" + StatusText(st);
    } else {
        const std::string bytes = ReadHead(fd.get());
        if (st.stx_size <= kMostRead)
            found.holder = HolderOf(bytes);
        // A lock of ours is told by its bytes alone; anything else by its
        // times too, since the same garbage may come again.
        found.shared = "file:" + (found.holder ? std::string() : StatusText(st) + ":") + bytes;
    }
    found.modified = TimeOf(st.stx_mtime);
    found.key = found.shared + ":" + std::to_string(st.stx_ino);
    return found;
}

// Removes a lock, or what stood in its place, by its name in the folder: a
// file, or a folder with its holder file. A folder with more in it stays.
void RemoveLock(int folder, const std::string& name)
{
    if (RemoveWhenFree(folder, name.c_str()) == EISDIR) {
        RemoveWhenFree(folder, (name + "/" + std::string(kHolderFile)).c_str());
        RemoveWhenFree(folder, name.c_str(), AT_REMOVEDIR);
    }
}

// Makes the lock, as a file or as a folder, saying content. Gives 0, or
// the error that kept it from being made (EEXIST: something is there), and
// in written whether what was made says who holds it.
int MakeLock(int folder, const std::string& name, bool asFolder, const std::string& content, bool& written,
             std::optional<timespec>& takenAt)
{
    written = false;
    FileDescriptor fd;
    if (asFolder) {
        if (::mkdirat(folder, name.c_str(), 0777) != 0)
            return errno;
        fd.reset(::openat(folder, (name + "/" + std::string(kHolderFile)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid())
            return 0;
    } else {
        fd.reset(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid())
            return errno;
    }
    // Nothing is flushed: the lock lives for a moment, and a lock cut short
    // by a crash is judged by its age like any other.
    written = ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    struct statx st {};
    if (FreshStatus(fd.get(), st))
        takenAt = TimeOf(st.stx_mtime);
    written = fd.close() && written;
    return 0;
}

// When each lock that kept a copy of ours waiting was first seen, by this
// machine's steady clock: a lock that stays the same for kStaleDataLock
// made no progress, whatever the clocks of other machines say.
Clock::time_point FirstSeen(const std::string& folder, const std::string& key)
{
    static std::mutex mutex;
    static std::map<std::string, Clock::time_point> seen;
    const std::lock_guard<std::mutex> guard(mutex);
    const auto now = Clock::now();
    // Forget locks that are long gone.
    if (seen.size() > 64) {
        for (auto it = seen.begin(); it != seen.end();)
            it = now - it->second > 4 * kStaleDataLock ? seen.erase(it) : std::next(it);
    }
    return seen.try_emplace(folder + '\0' + key, now).first->second;
}

// The file server's clock now, read off a file made for the purpose (a
// network share stamps files with the server's clock, which may be far
// from ours). Nothing when no file can be made.
std::optional<timespec> ServerNow(int folder)
{
    std::string name;
    FileDescriptor fd;
    if (CreateTemporaryFile(folder, kDataLockName, O_WRONLY, 0600, name, fd) != 0)
        return std::nullopt;
    struct statx st {};
    const bool known = FreshStatus(fd.get(), st);
    fd.reset();
    if (const int error = RemoveWhenFree(folder, name.c_str()); error != 0 && error != ENOENT)
        LogFailure("cannot remove", name, error);
    if (!known)
        return std::nullopt;
    return TimeOf(st.stx_mtime);
}

// Whether what is in the lock's place belongs to a copy that will never
// release it, and why.
bool IsStale(const std::string& path, int folder, const Found& found, std::optional<std::optional<timespec>>& serverNow,
             std::string& why)
{
    if (found.holder && LivenessOf(*found.holder) == Liveness::kDead) {
        why = "its copy is no longer running";
        return true;
    }
    const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleDataLock).count();
    if (found.modified) {
        if (!serverNow)
            serverNow = ServerNow(folder);
        if (*serverNow && Nanoseconds(**serverNow) - Nanoseconds(*found.modified) > bound) {
            why = "it is older than " + std::to_string(kStaleDataLock.count()) + " s";
            return true;
        }
    }
    if (Clock::now() - FirstSeen(path, found.key) >= kStaleDataLock) {
        why = "it did not change for " + std::to_string(kStaleDataLock.count()) + " s";
        return true;
    }
    return false;
}

enum class Broken { kBroken, kTakenBack, kCannot };

// Puts what was moved aside back in the lock's place, unless a lock is
// there again; gives up quietly when it cannot.
void PutBack(int folder, const std::string& aside, const std::string& name)
{
    if (::renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // A file system without that rename: a hard link is made only
        // where nothing is; one without links, only where nothing was a
        // moment ago.
        if (::linkat(folder, aside.c_str(), folder, name.c_str(), 0) == 0) {
            ::unlinkat(folder, aside.c_str(), 0);
            return;
        }
        if (errno != EEXIST) {
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
                ::renameat(folder, aside.c_str(), folder, name.c_str()) == 0)
                return;
        }
    }
    // Its holder finds out before it writes: the lock is no longer its.
    ::unlinkat(folder, aside.c_str(), 0);
}

// Whether a file that a copy made for a moment (one that breaks a lock)
// is so old that the copy must have died meanwhile.
bool Outlived(int folder, const std::string& name, const std::optional<timespec>& serverNow)
{
    struct statx st {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &st) != 0)
        return false;
    const auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleDataLock).count();
    if (serverNow && Nanoseconds(*serverNow) - Nanoseconds(TimeOf(st.stx_mtime)) > bound)
        return true;
    return Clock::now() - FirstSeen(name, StatusText(st)) >= kStaleDataLock;
}

// Breaks the stale lock that was found. Of the copies that judged it stale,
// only the one that makes its break file (named after what they all saw)
// goes on; it makes sure the lock is still the one judged, and moves it
// aside before it looks once more, so that a lock its holder released and
// another copy took meanwhile goes back.
Broken Break(int folder, const std::string& name, const Found& found, const std::optional<timespec>& serverNow,
             int& error)
{
    const std::string view = found.shared;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(ContentDigest(std::span<const std::string_view>(
                      std::array<std::string_view, 1>{view}.data(), 1))));
    const std::string breaking = name + ".break-" + digits;
    // A folder: every share makes one for one client only.
    if (::mkdirat(folder, breaking.c_str(), 0700) != 0) {
        error = errno;
        if (error != EEXIST)
            return Broken::kCannot;
        // Another copy breaks it now; or it died doing so, and its folder
        // goes once that is plain.
        if (Outlived(folder, breaking, serverNow))
            ::unlinkat(folder, breaking.c_str(), AT_REMOVEDIR);
        return Broken::kTakenBack;
    }
    struct Done
    {
        int folder;
        const std::string& name;
        ~Done() { RemoveWhenFree(folder, name.c_str(), AT_REMOVEDIR); }
    } done{folder, breaking};

    const Found now = Look(folder, name);
    if (now.gone || now.key != found.key)
        return Broken::kTakenBack;
    // A name of this copy's that nothing has.
    const std::string aside = NewTemporaryName(kDataLockName);
    if ((error = RenameWhenFree(folder, name.c_str(), folder, aside.c_str())) != 0) {
        // Gone meanwhile, or held open by another client still: the next
        // look tells.
        return error == ENOENT || error == EBUSY || error == EEXIST ? Broken::kTakenBack : Broken::kCannot;
    }
    const Found moved = Look(folder, aside);
    if (moved.key != found.key) {
        PutBack(folder, aside, name);
        return Broken::kTakenBack;
    }
    RemoveLock(folder, aside);  // a folder with more in it than a lock stays aside
    return Broken::kBroken;
}

}  // namespace

DataLock::DataLock(const std::string& dataDirectory, std::chrono::milliseconds wait)
    : m_folder(dataDirectory)
{
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder += '/';
    const std::string name(kDataLockName);
    const std::string path = m_folder + name;
    for (const DataLock* outer = g_innermost; outer; outer = outer->m_outer) {
        if (outer->m_folder == m_folder) {
            m_state = State::kHeld;
            m_content = outer->m_content;
            m_takenAt = outer->m_takenAt;
            m_asFolder = outer->m_asFolder;
            m_nested = true;
            return;
        }
    }
    FileDescriptor folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        const int error = errno;
        if (FailsForAMoment(error)) {
            // Nothing can be written there now either.
            m_state = State::kBusy;
            m_failing = std::strerror(error);
            return;
        }
        SayGoingOnWithout(path, error);
        return;
    }

    const auto deadline = Clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    std::optional<std::optional<timespec>> serverNow;
    bool broke = false;
    // Refusals of the lock file's making with nothing in its place.
    int refusals = 0;
    m_asFolder = !ExclusiveCreateHolds(folder.get());
    for (;;) {
        std::string content = Describe(ThisCopy());
        bool written = false;
        errno = 0;
        const int error = MakeLock(folder.get(), name, m_asFolder, content, written, m_takenAt);
        if (error == 0 && written) {
            m_content = std::move(content);
            m_state = State::kHeld;
            m_outer = g_innermost;
            g_innermost = this;
            // The writes of the copy whose lock was broken were cut short:
            // what they left is cleared up now, before anything else is
            // written.
            if (broke)
                RecoverFromInterruptedWrites(m_folder, m_takenAt);
            return;
        }
        if (error == 0) {
            // Made but not written: no other copy could tell whose it is.
            const int failed = errno != 0 ? errno : EIO;
            RemoveLock(folder.get(), name);
            m_takenAt.reset();
            SayGoingOnWithout(path, failed);
            return;
        }
        if (error == EINTR)
            continue;
        if (error != EEXIST) {
            // Some shares say otherwise where the lock is there already:
            // sshfs EPERM (SFTP has no word for it, and the server's
            // "failure" becomes EPERM), gvfs now and then EINVAL. What is
            // there tells; a refusal with nothing there may pass.
            struct stat there {};
            const int look = ::fstatat(folder.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            const bool exists = look == 0;
            if (!exists && (FailsForAMoment(error) || FailsForAMoment(look))) {
                // The share fails for a moment (smbnetfs while its worker
                // starts anew, a link that drops): the lock may well be
                // there, so nothing is written without it. The operation
                // waits, as for a lock that is held.
                const auto now = Clock::now();
                if (now >= deadline) {
                    m_state = State::kBusy;
                    m_failing = std::strerror(FailsForAMoment(error) ? error : look);
                    return;
                }
                std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
                pause = std::min(pause * 2, std::chrono::milliseconds(50));
                continue;
            }
            if (!exists && (error == EPERM || error == EINVAL) && ++refusals < kMostRefusals) {
                std::this_thread::sleep_for(std::chrono::milliseconds(refusals));
                continue;
            }
            if (!exists) {
                SayGoingOnWithout(path, error);
                return;
            }
        }

        const Found found = Look(folder.get(), name);
        if (found.gone)
            continue;  // released meanwhile
        std::string why;
        if (IsStale(path, folder.get(), found, serverNow, why)) {
            const bool dead = found.holder && LivenessOf(*found.holder) == Liveness::kDead;
            int failed = 0;
            switch (Break(folder.get(), name, found, serverNow ? *serverNow : std::nullopt, failed)) {
            case Broken::kBroken:
                // A dead copy of this machine's goes without a word, as a
                // kernel lock goes with its process; one judged by its age
                // is worth a line.
                if (!dead)
                    std::fprintf(stderr, "tovrimo: removed the data lock %s of %s: %s\n", path.c_str(),
                                 found.holder ? InWords(*found.holder).c_str() : "an unknown holder", why.c_str());
                broke = true;
                continue;
            case Broken::kTakenBack:
                continue;
            case Broken::kCannot:
                SayGoingOnWithout(path, failed);
                return;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            m_state = State::kBusy;
            m_holder = found.holder ? InWords(*found.holder) : "an unknown holder";
            return;
        }
        // Short steps first: an operation of another copy takes a few
        // milliseconds.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

DataLock::~DataLock()
{
    if (m_state != State::kHeld || m_nested)
        return;
    g_innermost = m_outer;
    // A lock that another copy broke and took is not ours to remove. One
    // that a copy waiting for it holds open for a look goes once it is let
    // go (SMB refuses to remove an open file).
    if (StillOurs())
        RemoveLock(AT_FDCWD, m_folder + std::string(kDataLockName));
}

std::string DataLock::WhyBusy() const
{
    if (!m_failing.empty())
        return "the share fails to make the data lock: " + m_failing;
    return "the data lock is held by " + m_holder;
}

bool DataLock::StillOurs() const
{
    if (m_state != State::kHeld)
        return false;
    std::string path = m_folder;
    path += kDataLockName;
    if (m_asFolder) {
        path += '/';
        path += kHolderFile;
    }
    // A share that fails a call now and then (smbnetfs while its worker
    // starts anew) is asked again for a moment; a lock that is gone, or
    // holds another copy's words, is not ours.
    for (int attempt = 0;; ++attempt) {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        int error = fd.valid() ? 0 : errno;
        std::string bytes(m_content.size() + 1, '\0');
        std::size_t got = 0;
        while (error == 0 && got < bytes.size()) {
            const ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (error == 0) {
            bytes.resize(got);
            return bytes == m_content;
        }
        if (error == ENOENT || error == ELOOP || attempt >= 4)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    }
}

std::optional<timespec> DataLock::takenAt() const
{
    return m_state == State::kHeld ? m_takenAt : std::nullopt;
}

bool DataLockStillHeld()
{
    return !g_innermost || g_innermost->StillOurs();
}

}  // namespace storage

#include "storage/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "storage/copyid.h"
#include "storage/datalock.h"
#include "storage/descriptor.h"
#include "storage/files.h"
#include "storage/inplace.h"
#include "storage/links.h"

namespace storage {

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

template <class Duration>
std::int64_t Nanoseconds(Duration d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Whether a file that a save made, with status st, is left over from a write
// that no copy works on any more. now is the file system's time.
bool Abandoned(const MadeFileName& made, const struct stat& st, const timespec& now)
{
    if (made.maker) {
        switch (LivenessOf(*made.maker)) {
        case Liveness::kDead:
            return true;
        case Liveness::kAlive:
            return false;
        case Liveness::kUnknown:
            break;
        }
    }
    return Nanoseconds(now) - Nanoseconds(st.st_mtim) > Nanoseconds(kAbandonedAfter);
}

// Puts the old content that a whole kept copy holds back into its file,
// where no other write came after the one that was cut short. False when
// it could not be written: the copy stays for the next start.
bool PutBackKeptCopy(int copy, const struct stat& copyStatus, std::uint64_t length, const std::string& targetPath)
{
    Resolved where;
    FileDescriptor file;
    int error = OpenResolved(targetPath, O_WRONLY, where, file);
    // The write that was cut short changed the file soon after the copy was
    // made, within the time a copy holds the data lock; a later change is
    // another copy's, which took the lock of the dead one and wrote the file
    // since. Putting the old content back would throw that away.
    if (error == 0 &&
        Nanoseconds(where.st.st_ctim) - Nanoseconds(copyStatus.st_mtim) > Nanoseconds(kStaleDataLock)) {
        std::fprintf(stderr, "tovrimo: left %s as it is: it was written again since a write into it was cut short\n",
                     targetPath.c_str());
        return true;
    }
    if (error == 0)
        error = PutBack(copy, length, file.get());
    if (error != 0) {
        LogFailure("cannot put back the old content of", targetPath, error);
        return false;
    }
    std::fprintf(stderr, "tovrimo: put back the old content of %s: a write into it was cut short\n", targetPath.c_str());
    return true;
}

}  // namespace

void RecoverFromInterruptedWrites(const std::string& directory, std::optional<timespec> serverNow)
{
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return;
    DIR* dir = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return;
    std::string base = directory;
    if (!base.empty() && base.back() != '/')
        base += '/';
    timespec now{};
    if (serverNow)
        now = *serverNow;
    else
        ::clock_gettime(CLOCK_REALTIME, &now);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const std::optional<MadeFileName> made = ParseMadeFileName(name);
        if (!made)
            continue;
        const std::string path = base + std::string(name);
        // A leftover has its target's mode, which may let us write but not
        // read it.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int raw = ::openat(folder.get(), entry->d_name, O_RDONLY | flags);
        if (raw < 0 && errno == EACCES)
            raw = ::openat(folder.get(), entry->d_name, O_WRONLY | flags);
        FileDescriptor fd(raw);
        struct stat st {}, named {};
        if (!fd.valid() || FreshStatus(fd.get(), st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Another user's kept copy is not ours to put back: it could hold
        // anything.
        if (made->keptCopy && st.st_uid != ::geteuid())
            continue;
        if (!Abandoned(*made, st, now))
            continue;
        if (::fstatat(folder.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
            named.st_dev != st.st_dev)
            continue;

        if (made->keptCopy) {
            // A copy without its end was cut short before its file was
            // touched: it only goes.
            const auto length = WholeCopyLength(fd.get(), static_cast<std::uint64_t>(st.st_size));
            if (length && !PutBackKeptCopy(fd.get(), st, *length, base + made->target))
                continue;
        }
        if (::unlinkat(folder.get(), entry->d_name, 0) != 0)
            LogFailure("cannot remove", path, errno);
    }
    ::closedir(dir);
}

void ClearUpAfterACrash(const std::string& dataDirectory)
{
    const DataLock lock(dataDirectory, std::chrono::milliseconds(0));
    if (lock.mayWrite())
        RecoverFromInterruptedWrites(dataDirectory, lock.takenAt());
}

}  // namespace storage

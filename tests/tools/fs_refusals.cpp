// Makes the file system refuse calls the way some network and FUSE file
// systems do, for as long as the environment variable TOVRIMO_REFUSE names
// them (several separated by commas):
//   rename       rename, renameat and renameat2 over a regular file fail
//                with EPERM (a rename to a new name goes through)
//   file-sync    fsync and fdatasync of a regular file fail with EINVAL
//   folder-sync  fsync and fdatasync of a folder fail with EIO
//   rename-drops rename, renameat and renameat2 over a regular file remove
//                that file and then fail with EIO, as a share that renames
//                over a file by removing it first (gvfs's SMB, smbnetfs)
//                may fail half-way
//   write-open   opening a regular file that is there for writing (or
//                for reading and writing) fails with EOPNOTSUPP, as GNOME's
//                gvfs does
//   xattr-list   listing a file's extended attributes fails with EIO, as on
//                a share whose server has lost track of them
//   notify       inotify_init and inotify_init1 fail with ENOSYS: no
//                notices of changes come, as from a network share
//   create-fails making a file that must not exist yet (O_CREAT|O_EXCL)
//                or a folder fails with EIO, as smbnetfs does while its
//                worker starts anew
// Every other call, and every call while the variable is unset, goes to the
// kernel as usual.
//
// It also makes the file system slow, as a share behind a slow link is:
// while the file that TOVRIMO_SLOW_WHILE names exists, every write into a
// regular file (write, writev, pwrite, copy_file_range), every flush of one and
// every rename of one first waits TOVRIMO_SLOW milliseconds. A test slows a
// running program down by making that file, and lets it go by removing it.
//
// The test binaries link this library, so that its calls take the place of
// the C library's; the program gets it with LD_PRELOAD.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind {
    kRename,
    kRenameDrops,
    kFileSync,
    kFolderSync,
    kWriteOpen,
    kAttributeList,
    kNotify,
    kCreateFails,
    kKinds
};
constexpr const char* kNames[kKinds] = {"rename",     "rename-drops", "file-sync", "folder-sync",
                                        "write-open", "xattr-list",   "notify",    "create-fails"};
std::atomic<unsigned long> g_refused[kKinds];

bool Refused(Kind kind)
{
    const char* list = std::getenv("TOVRIMO_REFUSE");
    if (!list)
        return false;
    const std::size_t length = std::strlen(kNames[kind]);
    for (const char* p = list; (p = std::strstr(p, kNames[kind])) != nullptr; p += length) {
        const bool starts = p == list || p[-1] == ',';
        const bool ends = p[length] == '\0' || p[length] == ',';
        if (starts && ends) {
            ++g_refused[kind];
            return true;
        }
    }
    return false;
}

// Waits as the slow link does, while it is switched on.
void Slow()
{
    const char* milliseconds = std::getenv("TOVRIMO_SLOW");
    const char* switchFile = std::getenv("TOVRIMO_SLOW_WHILE");
    struct stat st {};
    if (!milliseconds || !switchFile || ::stat(switchFile, &st) != 0)
        return;
    const long ms = std::strtol(milliseconds, nullptr, 10);
    timespec wait{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool RegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void SlowFile(int fd)
{
    if (std::getenv("TOVRIMO_SLOW") && RegularFile(fd)) {
        const int saved = errno;
        Slow();
        errno = saved;
    }
}

int Sync(long call, int fd)
{
    SlowFile(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode) && Refused(kFileSync)) {
            errno = EINVAL;
            return -1;
        }
        if (S_ISDIR(st.st_mode) && Refused(kFolderSync)) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(call, fd));
}

int Rename(int oldFolder, const char* oldPath, int newFolder, const char* newPath, unsigned flags)
{
    struct stat target {};
    if (::fstatat(newFolder, newPath, &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode)) {
        if (Refused(kRename)) {
            errno = EPERM;
            return -1;
        }
        if (Refused(kRenameDrops)) {
            ::syscall(SYS_unlinkat, newFolder, newPath, 0);
            errno = EIO;
            return -1;
        }
    }
    struct stat source {};
    if (std::getenv("TOVRIMO_SLOW") && ::fstatat(oldFolder, oldPath, &source, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(source.st_mode))
        Slow();
    return static_cast<int>(::syscall(SYS_renameat2, oldFolder, oldPath, newFolder, newPath, flags));
}

int OpenAt(int folder, const char* path, int flags, mode_t mode)
{
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && Refused(kCreateFails)) {
        errno = EIO;
        return -1;
    }
    struct stat st {};
    if ((flags & O_ACCMODE) != O_RDONLY && std::getenv("TOVRIMO_REFUSE") &&
        ::fstatat(folder, path, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0 && S_ISREG(st.st_mode) &&
        Refused(kWriteOpen)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

int NotifyInit(int flags)
{
    if (Refused(kNotify)) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_inotify_init1, flags));
}

}  // namespace

extern "C" {

// open and openat pass the mode only with O_CREAT or O_TMPFILE; reading it
// otherwise reads what the register holds, which is not used.
int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return OpenAt(folder, path, flags, mode);
}

// The names that sources built with 64-bit file offsets call.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t flistxattr(int fd, char* list, size_t size)
{
    if (Refused(kAttributeList)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_flistxattr, fd, list, size);
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    if (Refused(kCreateFails)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_mkdirat, folder, path, mode));
}

int mkdir(const char* path, mode_t mode)
{
    return mkdirat(AT_FDCWD, path, mode);
}

int rename(const char* oldPath, const char* newPath)
{
    return Rename(AT_FDCWD, oldPath, AT_FDCWD, newPath, 0);
}

int renameat(int oldFolder, const char* oldPath, int newFolder, const char* newPath)
{
    return Rename(oldFolder, oldPath, newFolder, newPath, 0);
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath, unsigned int flags)
{
    return Rename(oldFolder, oldPath, newFolder, newPath, flags);
}

int inotify_init()
{
    return NotifyInit(0);
}

int inotify_init1(int flags)
{
    return NotifyInit(flags);
}

ssize_t write(int fd, const void* bytes, size_t count)
{
    SlowFile(fd);
    return ::syscall(SYS_write, fd, bytes, count);
}

ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    SlowFile(fd);
    return ::syscall(SYS_writev, fd, pieces, count);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    SlowFile(fd);
    return ::syscall(SYS_pwrite64, fd, bytes, count, offset);
}

// The name that sources built with 64-bit file offsets call.
ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) __attribute__((alias("pwrite")));

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count, unsigned int flags)
{
    SlowFile(out);
    return ::syscall(SYS_copy_file_range, in, inOffset, out, outOffset, count, flags);
}

int fsync(int fd)
{
    return Sync(SYS_fsync, fd);
}

int fdatasync(int fd)
{
    return Sync(SYS_fdatasync, fd);
}

// How many calls of the kind ("rename", "rename-drops", "file-sync",
// "folder-sync", "write-open", "xattr-list", "notify", "create-fails") this
// process has had refused so far.
__attribute__((visibility("default"))) unsigned long tovrimo_refused_calls(const char* kind)
{
    for (int k = 0; k < kKinds; ++k) {
        if (std::strcmp(kind, kNames[k]) == 0)
            return g_refused[k];
    }
    return 0;
}
}

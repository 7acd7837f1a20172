#include "storage/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "storage/attributes.h"
#include "storage/descriptor.h"
#include "storage/links.h"
#include "storage/stamp.h"

namespace storage {

namespace {

bool WriteAll(int fd, std::string_view content)
{
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The same at an offset, whatever the descriptor's own offset is.
bool WriteAllAt(int fd, std::string_view content, off_t offset)
{
    while (!content.empty()) {
        const ssize_t n = ::pwrite(fd, content.data(), content.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

bool WriteAll(int fd, std::span<const std::string_view> pieces)
{
    for (const std::string_view piece : pieces) {
        if (!WriteAll(fd, piece))
            return false;
    }
    return true;
}

// Whether size bytes could be held in memory at all.
bool CouldHold(std::uint64_t size)
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return true;
    const std::uint64_t total = (std::uint64_t{info.totalram} + info.totalswap) * info.mem_unit;
    return size < total;
}

std::string RandomSuffix()
{
    static std::random_device device;
    static std::mt19937_64 generator{(std::uint64_t{device()} << 32) ^ device()};
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, '0');
    for (char& c : suffix)
        c = kAlphabet[generator() % (sizeof kAlphabet - 1)];
    return suffix;
}

constexpr std::size_t kSuffixLength = 6;

bool IsSuffix(std::string_view suffix)
{
    if (suffix.size() != kSuffixLength)
        return false;
    for (char c : suffix) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

// The name before the suffix and the marker of a name "." + name + marker +
// suffix, or nothing.
std::optional<std::string_view> NameBefore(std::string_view fileName, std::string_view marker)
{
    if (fileName.size() < 2 + marker.size() + kSuffixLength || fileName.front() != '.')
        return std::nullopt;
    const std::size_t markerAt = fileName.size() - kSuffixLength - marker.size();
    if (!IsSuffix(fileName.substr(markerAt + marker.size())) || fileName.substr(markerAt, marker.size()) != marker)
        return std::nullopt;
    return fileName.substr(1, markerAt - 1);
}

std::string NamePrefix(std::string_view fileName, std::string_view marker)
{
    std::string prefix = ".";
    prefix += fileName;
    prefix += marker;
    return prefix;
}

// Makes a new file of ours in the folder, named prefix + a random suffix,
// locked: a clean-up at the start of another copy leaves a locked file
// alone. That clean-up may still catch the file between its creation and
// the lock; then it is gone from the folder, and another name is tried.
int CreateLocked(int folder, const std::string& prefix, int flags, mode_t mode, std::string& name, FileDescriptor& fd)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = prefix + RandomSuffix();
        fd.reset(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.valid()) {
            error = errno;
            if (error != EEXIST)
                return error;
            continue;
        }
        struct stat opened {}, named {};
        if (::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &opened) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            return 0;
        fd.reset();
        error = EAGAIN;
    }
    fd.reset();
    return error;
}

// A file system that cannot flush a file or a folder to disk at all says so
// with these; there is nothing more to be had.
bool CannotSync(int error)
{
    return error == EINVAL || error == ENOTSUP || error == ENOSYS;
}

// Flushes a file's bytes to disk: 0, or the error. A file system that cannot
// flush counts as done: nothing more can be done there.
int SyncData(int fd)
{
    if (::fdatasync(fd) == 0)
        return 0;
    return CannotSync(errno) ? 0 : errno;
}

// Flushes the folder's names to disk, so that a new or renamed or removed
// name stays after a power cut. A folder that we may not open for reading
// cannot be flushed by us, and a file system that cannot flush a folder
// counts as done.
int SyncFolder(int folder)
{
    FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno == EACCES ? 0 : errno;
    if (::fsync(fd.get()) == 0)
        return 0;
    return CannotSync(errno) ? 0 : errno;
}

// Copies from's bytes, from its start, to the start of to: all of them when
// limit is -1, else the first limit. Gives 0 or the error, and in copied how
// many bytes went over.
int CopyBytes(int from, int to, std::int64_t limit, std::uint64_t& copied)
{
    copied = 0;
    off_t in = 0, out = 0;
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    constexpr std::size_t kChunk = 1 << 20;
    for (;;) {
        std::size_t want = kChunk;
        if (limit >= 0)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, static_cast<std::uint64_t>(limit) - copied));
        if (want == 0)
            return 0;
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EBADF)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer.reset(new (std::nothrow) char[kChunk]);
            if (!buffer)
                return ENOMEM;
            n = ::pread(from, buffer.get(), want, in);
            if (n > 0) {
                if (!WriteAllAt(to, std::string_view(buffer.get(), static_cast<std::size_t>(n)), out))
                    return errno;
                in += n;
                out += n;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return limit >= 0 && copied < static_cast<std::uint64_t>(limit) ? EIO : 0;
        copied += static_cast<std::uint64_t>(n);
    }
}

// A kept copy is the old content followed by this mark and the content's
// length (8 bytes, least significant first). Only a copy that ends so is
// whole; one without is a copy that a crash cut short, before the file it
// was made for was touched.
constexpr std::string_view kKeptCopyMark = "\ntovrimo:whole\n";
constexpr std::size_t kKeptCopyEnd = kKeptCopyMark.size() + 8;

std::string KeptCopyEnd(std::uint64_t length)
{
    std::string end(kKeptCopyMark);
    for (int i = 0; i < 8; ++i)
        end += static_cast<char>((length >> (8 * i)) & 0xFF);
    return end;
}

// The length of the content a whole kept copy holds, or nothing.
std::optional<std::uint64_t> WholeCopyLength(int fd, std::uint64_t fileSize)
{
    if (fileSize < kKeptCopyEnd)
        return std::nullopt;
    char end[kKeptCopyEnd];
    std::size_t got = 0;
    while (got < kKeptCopyEnd) {
        const ssize_t n = ::pread(fd, end + got, kKeptCopyEnd - got, static_cast<off_t>(fileSize - kKeptCopyEnd + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    const std::uint64_t length = fileSize - kKeptCopyEnd;
    if (std::string_view(end, kKeptCopyEnd) != KeptCopyEnd(length))
        return std::nullopt;
    return length;
}

// Writes length bytes of the kept copy back into the file, whole.
int PutBack(int copy, std::uint64_t length, int file)
{
    std::uint64_t copied = 0;
    if (const int error = CopyBytes(copy, file, static_cast<std::int64_t>(length), copied); error != 0)
        return error;
    if (::ftruncate(file, static_cast<off_t>(length)) != 0)
        return errno;
    return SyncData(file);
}

// Writes the new content into the file itself (open for reading and
// writing, with status st), keeping a copy of the old content beside the
// path as given until the new content is on disk.
int WriteInPlace(const Resolved& where, int file, std::span<const std::string_view> pieces)
{
    std::string copyName;
    FileDescriptor copy;
    if (const int error = CreateLocked(where.start.get(), NamePrefix(where.startName, kKeptCopyMarker), O_RDWR, 0600,
                                       copyName, copy);
        error != 0)
        return error;
    auto dropCopy = [&] { ::unlinkat(where.start.get(), copyName.c_str(), 0); };

    // The copy is whole, and on disk, before the file is touched.
    std::uint64_t length = 0;
    int error = CopyBytes(file, copy.get(), -1, length);
    if (error == 0)
        error = SyncData(copy.get());
    if (error == 0 && !WriteAllAt(copy.get(), KeptCopyEnd(length), static_cast<off_t>(length)))
        error = errno;
    if (error == 0)
        error = SyncData(copy.get());
    if (error == 0)
        error = SyncFolder(where.start.get());
    if (error != 0) {
        dropCopy();
        return error;
    }

    std::uint64_t total = 0;
    for (const std::string_view piece : pieces)
        total += piece.size();
    if (::lseek(file, 0, SEEK_SET) != 0 || !WriteAll(file, pieces) || ::ftruncate(file, static_cast<off_t>(total)) != 0)
        error = errno;
    if (error == 0)
        error = SyncData(file);
    if (error != 0) {
        // The old content goes back at once; failing that, the next start
        // puts it back.
        if (PutBack(copy.get(), length, file) == 0)
            dropCopy();
        return error;
    }

    if (::unlinkat(where.start.get(), copyName.c_str(), 0) != 0) {
        // A copy left whole would be put back over the new content.
        error = errno;
        [[maybe_unused]] const int truncated = ::ftruncate(copy.get(), 0);
        return error;
    }
    return SyncFolder(where.start.get());
}

enum class Replaced { kDone, kRefused, kFailed };

// Replaces the file by a new one with the content, made beside it and
// renamed over it. kRefused when the new file cannot be made like the old
// one, or the file system refuses to flush or rename it: nothing has
// changed, and the content may still be written in place.
Replaced ReplaceByRename(const Resolved& where, const FileDescriptor& old, std::span<const std::string_view> pieces,
                         int& error, FileStamp* stamp)
{
    std::string temporary;
    FileDescriptor fd;
    // The new file gets the usual mode under the umask; an old file's
    // attributes are copied over below.
    error = CreateLocked(where.folder.get(), NamePrefix(where.name, kTemporaryMarker), O_WRONLY, 0666, temporary, fd);
    if (error != 0)
        return Replaced::kFailed;
    // The lock lives on a second descriptor too, as closing the first one is
    // itself checked before the rename.
    FileDescriptor lock(::dup(fd.get()));
    auto drop = [&](Replaced result) {
        fd.reset();
        ::unlinkat(where.folder.get(), temporary.c_str(), 0);
        return result;
    };

    if (!WriteAll(fd.get(), pieces)) {
        error = errno;
        return drop(Replaced::kFailed);
    }
    if (where.exists && !CopyAttributes(old.get(), where.st, fd.get())) {
        error = EPERM;
        return drop(Replaced::kRefused);
    }
    // All of the new file, its attributes included, is on disk before its
    // name replaces the old one.
    if (::fsync(fd.get()) != 0) {
        error = errno;
        return drop(CannotSync(error) ? Replaced::kRefused : Replaced::kFailed);
    }
    if (!fd.close()) {
        error = errno;
        return drop(Replaced::kFailed);
    }
    if (::renameat(where.folder.get(), temporary.c_str(), where.folder.get(), where.name.c_str()) != 0) {
        error = errno;
        // Some network and FUSE file systems refuse to rename over a file.
        const bool refused = error == EPERM || error == EACCES || error == EBUSY || error == ETXTBSY ||
                             error == ENOTSUP || error == ENOSYS;
        return drop(refused ? Replaced::kRefused : Replaced::kFailed);
    }
    // Only a rename on disk is a save. The new content is in place all the
    // same, and its stamp tells the caller so.
    error = SyncFolder(where.folder.get());
    if (stamp)
        *stamp = StampAfterWrite(lock.get(), pieces);
    return error == 0 ? Replaced::kDone : Replaced::kFailed;
}

}  // namespace

std::string_view ErrorText(int error)
{
    switch (error) {
    case kForeignLink:
        return "a link that another user owns";
    case kForeignTarget:
        return "a link to another user's file";
    case kDanglingLink:
        return "a link that leads nowhere";
    default:
        return std::strerror(error);
    }
}

void LogFailure(std::string_view what, std::string_view path, int error)
{
    const std::string_view reason = ErrorText(error);
    std::fprintf(stderr, "tovrimo: %.*s %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(path.size()), path.data(), static_cast<int>(reason.size()), reason.data());
}

namespace {

// What a read that gave nothing tells of the file.
void StampUnread(FileStamp* stamp, int error)
{
    if (stamp)
        *stamp = error == ENOENT ? MissingFileStamp() : FileStamp{};
}

void StampRead(FileStamp* stamp, int fd, std::string_view content, const struct stat& opened,
               const timespec& openedAt)
{
    if (stamp)
        *stamp = StampOpenFile(fd, std::span<const std::string_view>(&content, 1), opened, openedAt);
}

// Reads the whole file into memory that room gives: room(n, kept) makes it
// n bytes long, keeping the first kept bytes, and tells where it starts.
// First what the file's size promises, then on until the end in case it grew
// meanwhile. size is what was read; on false, error tells why nothing came.
template <class Room>
bool ReadWhole(const std::string& path, Room room, std::size_t& size, int& error, FileStamp* stamp)
{
    size = 0;
    StampUnread(stamp, 0);
    const timespec openedAt = StampClock();
    Resolved where;
    FileDescriptor fd;
    error = OpenResolved(path, O_RDONLY, where, fd);
    if (error != 0) {
        StampUnread(stamp, error);
        return false;
    }

    // A file larger than memory and swap together cannot be held whole:
    // asking for that much would only fail, or stop the program.
    const auto fileSize = static_cast<std::uint64_t>(where.st.st_size);
    if (!CouldHold(fileSize + 1)) {
        error = ENOMEM;
        return false;
    }
    try {
        std::size_t capacity = static_cast<std::size_t>(fileSize) + 1;
        char* data = room(capacity, 0);
        for (;;) {
            if (size == capacity) {
                capacity *= 2;
                data = room(capacity, size);
            }
            const ssize_t n = ::read(fd.get(), data + size, capacity - size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                size = 0;
                return false;
            }
            if (n == 0) {
                StampRead(stamp, fd.get(), std::string_view(data, size), where.st, openedAt);
                return true;
            }
            size += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        size = 0;
        error = ENOMEM;
        return false;
    }
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t& size,
                   int& error, FileStamp* stamp)
{
    // Fresh memory is not cleared first: a large file is written over it
    // once, by the reads.
    const auto room = [&buffer](std::size_t length, std::size_t kept) {
        std::unique_ptr<char[]> bigger(new char[length]);
        if (kept > 0)
            std::memcpy(bigger.get(), buffer.get(), kept);
        buffer = std::move(bigger);
        return buffer.get();
    };
    if (ReadWhole(path, room, size, error, stamp))
        return true;
    buffer.reset();
    return false;
}

bool ReadWholeFileInto(const std::string& path, std::string& into, int& error, FileStamp* stamp)
{
    const auto room = [&into](std::size_t length, std::size_t kept) {
        // Room that an earlier, larger file left goes on being used; far
        // too much of it goes back.
        if (kept == 0) {
            if (into.capacity() > 2 * length + (1 << 20))
                std::string().swap(into);
            into.clear();
        }
        into.resize(length);
        return into.data();
    };
    std::size_t size = 0;
    if (ReadWhole(path, room, size, error, stamp)) {
        into.resize(size);
        return true;
    }
    if (error == ENOMEM)
        std::string().swap(into);
    else
        into.clear();
    return false;
}

std::optional<std::string> ReadWholeFile(const std::string& path, int& error)
{
    std::string content;
    if (!ReadWholeFileInto(path, content, error))
        return std::nullopt;
    return content;
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
    int error = 0;
    std::optional<std::string> content = ReadWholeFile(path, error);
    if (!content && !IsMissing(error))
        LogFailure("cannot read", path, error);
    return content;
}

int CheckReadable(const std::string& path)
{
    Resolved where;
    FileDescriptor fd;
    return OpenResolved(path, O_RDONLY, where, fd);
}

bool IsTemporaryFileName(std::string_view name)
{
    return NameBefore(name, kTemporaryMarker).has_value();
}

std::optional<std::string> KeptCopyTarget(std::string_view name)
{
    const auto target = NameBefore(name, kKeptCopyMarker);
    if (!target)
        return std::nullopt;
    return std::string(*target);
}

bool ReplaceFile(const std::string& path, std::string_view content, FileStamp* stamp)
{
    return ReplaceFile(path, std::span<const std::string_view>(&content, 1), stamp);
}

namespace {

bool ReplaceFileOrThrow(const std::string& path, std::span<const std::string_view> pieces, FileStamp* stamp)
{
    Resolved where;
    FileDescriptor file;
    int error = OpenResolved(path, O_RDWR, where, file);
    if (error == EACCES && where.exists) {
        // A file we may write but not read can still be replaced.
        error = OpenResolved(path, O_WRONLY, where, file);
    }
    if (error == ENOENT && where.throughLink)
        error = kDanglingLink;  // the link stays what it is
    else if (error == ENOENT && where.folder.valid())
        error = 0;  // a new file in a folder that is there
    if (error != 0) {
        LogFailure("cannot write", path, error);
        return false;
    }
    if (where.exists) {
        // A file that nobody may write is read-only for us as well, even when
        // we run as root, who would otherwise replace it.
        if ((where.st.st_mode & 0222) == 0) {
            LogFailure("cannot write", path, EACCES);
            return false;
        }
    }

    // A link's target is written in place: a new file beside it would lie
    // outside the data directory, where no clean-up after a crash looks. A
    // file with other names must stay one file; one of another user keeps
    // its owner only in place, since only root may give a file away.
    const uid_t us = ::geteuid();
    bool inPlace = where.throughLink ||
                   (where.exists && (where.st.st_nlink > 1 || (where.st.st_uid != us && us != 0)));
    if (!inPlace) {
        switch (ReplaceByRename(where, file, pieces, error, stamp)) {
        case Replaced::kDone:
            return true;
        case Replaced::kFailed:
            LogFailure("cannot write", path, error);
            return false;
        case Replaced::kRefused:
            inPlace = true;
            break;
        }
    }

    if (!where.exists) {
        // Nothing to keep: the new file is made empty, and filled in place.
        file.reset(::openat(where.folder.get(), where.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.valid()) {
            LogFailure("cannot write", path, errno);
            return false;
        }
    } else if ((::fcntl(file.get(), F_GETFL) & O_ACCMODE) != O_RDWR) {
        // The old content cannot be kept if it cannot be read.
        LogFailure("cannot write", path, EACCES);
        return false;
    }
    if (const int failed = WriteInPlace(where, file.get(), pieces); failed != 0) {
        LogFailure("cannot write", path, failed);
        return false;
    }
    if (stamp)
        *stamp = StampAfterWrite(file.get(), pieces);
    return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::span<const std::string_view> pieces, FileStamp* stamp)
{
    if (stamp)
        *stamp = FileStamp{};
    // Short of memory even for the names of the files, the old file stays.
    try {
        return ReplaceFileOrThrow(path, pieces, stamp);
    } catch (const std::bad_alloc&) {
        LogFailure("cannot write", path, ENOMEM);
        return false;
    }
}

void RecoverFromInterruptedWrites(const std::string& directory)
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
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const bool temporary = IsTemporaryFileName(name);
        const std::optional<std::string> target = temporary ? std::nullopt : KeptCopyTarget(name);
        if (!temporary && !target)
            continue;
        const std::string path = base + std::string(name);
        // A write in progress, of another running copy, holds a lock on its
        // files; a crashed one holds none, the kernel dropped it. A leftover
        // has its target's mode, which may let us write but not read it.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int raw = ::openat(folder.get(), entry->d_name, O_RDONLY | flags);
        if (raw < 0 && errno == EACCES)
            raw = ::openat(folder.get(), entry->d_name, O_WRONLY | flags);
        FileDescriptor fd(raw);
        struct stat st {}, named {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Another user's kept copy is not ours to put back: it could hold
        // anything.
        if (target && st.st_uid != ::geteuid())
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::fstatat(folder.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
            named.st_dev != st.st_dev)
            continue;

        if (target) {
            const auto length = WholeCopyLength(fd.get(), static_cast<std::uint64_t>(st.st_size));
            if (length) {
                // A write into the file was cut short after the copy was made.
                const std::string targetPath = base + *target;
                Resolved where;
                FileDescriptor file;
                int error = OpenResolved(targetPath, O_WRONLY, where, file);
                if (error == 0)
                    error = PutBack(fd.get(), *length, file.get());
                if (error != 0) {
                    LogFailure("cannot put back the old content of", targetPath, error);
                    continue;
                }
                std::fprintf(stderr, "tovrimo: put back the old content of %s: a write into it was cut short\n",
                             targetPath.c_str());
            }
        }
        if (::unlinkat(folder.get(), entry->d_name, 0) != 0)
            LogFailure("cannot remove", path, errno);
    }
    ::closedir(dir);
}

}  // namespace storage

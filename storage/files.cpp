#include "storage/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <new>
#include <random>
#include <thread>

#include "storage/attributes.h"
#include "storage/datalock.h"
#include "storage/descriptor.h"
#include "storage/inplace.h"
#include "storage/links.h"
#include "storage/stamp.h"
#include "storage/writeall.h"

namespace storage {

namespace {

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
// What begins the names of the files a save makes now; earlier versions
// began them with "." alone.
constexpr std::string_view kMadeFilePrefix = ".~";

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

// The name before the marker of an earlier version's name "." + name +
// marker + suffix, or nothing.
std::optional<std::string_view> UntaggedTarget(std::string_view fileName, std::string_view marker)
{
    if (fileName.size() < 2 + marker.size() + kSuffixLength || fileName.front() != '.')
        return std::nullopt;
    const std::size_t markerAt = fileName.size() - kSuffixLength - marker.size();
    if (!IsSuffix(fileName.substr(markerAt + marker.size())) || fileName.substr(markerAt, marker.size()) != marker)
        return std::nullopt;
    return fileName.substr(1, markerAt - 1);
}

// A new name for a file of this copy's made for target: the marker, this
// copy's tag and a random suffix.
std::string NewMadeFileName(std::string_view target, std::string_view marker)
{
    std::string name(kMadeFilePrefix);
    name += target;
    name += marker;
    name += NameTag(ThisCopy());
    name += '-';
    name += RandomSuffix();
    return name;
}

// Makes a new file of ours in the folder, named for target by marker. Gives
// 0 or the error.
int CreateMadeFile(int folder, std::string_view target, std::string_view marker, int flags, mode_t mode,
                   std::string& name, FileDescriptor& fd)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        name = NewMadeFileName(target, marker);
        fd.reset(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        error = fd.valid() ? 0 : errno;
    }
    return error;
}

}  // namespace

bool CannotSync(int error)
{
    return error == EINVAL || error == ENOTSUP || error == ENOSYS;
}

int SyncData(int fd)
{
    if (::fdatasync(fd) == 0)
        return 0;
    return CannotSync(errno) ? 0 : errno;
}

int SyncFolder(int folder)
{
    FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return errno == EACCES ? 0 : errno;
    if (::fsync(fd.get()) == 0)
        return 0;
    return CannotSync(errno) ? 0 : errno;
}

namespace {

enum class Replaced
{
    kDone,
    // The new file cannot get what the old one has besides its bytes:
    // nothing has changed, and the content may still be written in place.
    kRefusedAttributes,
    // The file system refuses to flush or rename it: the same.
    kRefused,
    kFailed,
};

// Replaces the file by a new one with the content, made beside it and
// renamed over it; the new file gets what the old one has besides its bytes
// unless withoutAttributes.
Replaced ReplaceByRename(Resolved& where, FileDescriptor& old, std::span<const std::string_view> pieces, int& error,
                         FileStamp* stamp, bool withoutAttributes = false)
{
    std::string temporary;
    FileDescriptor fd;
    // The new file gets the usual mode under the umask; an old file's
    // attributes are copied over below.
    error = CreateMadeFile(where.folder.get(), where.name, kTemporaryMarker, O_WRONLY, 0666, temporary, fd);
    if (error != 0)
        return Replaced::kFailed;
    // Every descriptor of the new file is closed before it is renamed or
    // removed: an SMB server refuses both for a file that is open (smbnetfs).
    auto drop = [&](Replaced result) {
        fd.reset();
        RemoveWhenFree(where.folder.get(), temporary.c_str());
        return result;
    };

    // Only root may give a file away: a new file of ours cannot take the
    // place of a team member's. On a network share every file belongs to the
    // account the server writes with, ours too: there it can.
    struct stat made {};
    if (where.exists && !withoutAttributes && ::geteuid() != 0 && FreshStatus(fd.get(), made) == 0 &&
        made.st_uid != where.st.st_uid) {
        error = EPERM;
        return drop(Replaced::kRefusedAttributes);
    }
    if (!WriteAll(fd.get(), pieces)) {
        error = errno;
        return drop(Replaced::kFailed);
    }
    if (where.exists && !withoutAttributes && !CopyAttributes(old.get(), where.st, fd.get())) {
        error = EPERM;
        return drop(Replaced::kRefusedAttributes);
    }
    // All of the new file, its attributes included, is on disk before its
    // name replaces the old one.
    if (::fsync(fd.get()) != 0) {
        error = errno;
        return drop(CannotSync(error) ? Replaced::kRefused : Replaced::kFailed);
    }
    struct stat written {};
    if (stamp && FreshStatus(fd.get(), written) != 0)
        written = {};
    if (!fd.close()) {
        error = errno;
        return drop(Replaced::kFailed);
    }
    if (!DataLockStillHeld()) {
        error = kLockTakenOver;
        return drop(Replaced::kFailed);
    }
    // Nor is the old file held open: sshfs moves an open file aside first
    // (.fuse_hidden...), and a rename that fails then leaves none.
    old.reset();
    if ((error = RenameWhenFree(where.folder.get(), temporary.c_str(), where.folder.get(), where.name.c_str())) != 0) {
        // gvfs and smbnetfs rename over a file by removing it first: where
        // the rename failed after that, the new file goes in its place
        // now, or is written there, else nothing of either would be left.
        const FileDescriptor still(
            ::openat(where.folder.get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!still.valid() && errno == ENOENT && where.exists) {
            where.exists = false;
            if ((error = RenameWhenFree(where.folder.get(), temporary.c_str(), where.folder.get(),
                                        where.name.c_str())) != 0)
                return drop(Replaced::kRefused);
        } else {
            // Some network and FUSE file systems refuse to rename over a
            // file.
            const bool refused = error == EPERM || error == EACCES || error == EBUSY || error == ETXTBSY ||
                                 error == ENOTSUP || error == ENOSYS;
            return drop(refused ? Replaced::kRefused : Replaced::kFailed);
        }
    }
    // Only a rename on disk is a save. The new content is in place all the
    // same, and its stamp tells the caller so.
    error = SyncFolder(where.folder.get());
    if (stamp) {
        // Stamped as it stands under its name now. Where that is not known
        // to be the file just written (a file system that numbers files by
        // their names, or another writer quicker than us), the bytes decide.
        const FileDescriptor placed(
            ::openat(where.folder.get(), where.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        *stamp = placed.valid() ? StampAfterWrite(placed.get(), pieces) : FileStamp{};
        if (stamp->state == FileStamp::State::kPresent &&
            (stamp->inode != written.st_ino || stamp->device != written.st_dev)) {
            stamp->racy = true;
            stamp->digest = ContentDigest(pieces);
        }
    }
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
    case kLockTakenOver:
        return "another copy took the data lock over meanwhile";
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

// Reads the whole file open as fd (its status opened, taken right after
// it was opened at openedAt) into memory that room gives: room(n, kept)
// makes it n bytes long, keeping the first kept bytes, and tells where it
// starts. First what the file's size promises, then on until the end in
// case it grew meanwhile. size is what was read; on false, error tells why
// nothing came.
template <class Room>
bool ReadOpenFile(int fd, const struct stat& opened, const timespec& openedAt, Room room, std::size_t& size,
                  int& error, FileStamp* stamp)
{
    size = 0;
    // A file larger than memory and swap together cannot be held whole:
    // asking for that much would only fail, or stop the program.
    const auto fileSize = static_cast<std::uint64_t>(opened.st_size);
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
            const ssize_t n = ::pread(fd, data + size, capacity - size, static_cast<off_t>(size));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                size = 0;
                return false;
            }
            if (n == 0) {
                StampRead(stamp, fd, std::string_view(data, size), opened, openedAt);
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
    return ReadOpenFile(fd.get(), where.st, openedAt, room, size, error, stamp);
}

// Room for a file's bytes in a plain buffer: fresh memory is not cleared
// first, a large file is written over it once, by the reads.
auto BufferRoom(std::unique_ptr<char[]>& buffer)
{
    return [&buffer](std::size_t length, std::size_t kept) {
        std::unique_ptr<char[]> bigger(new char[length]);
        if (kept > 0)
            std::memcpy(bigger.get(), buffer.get(), kept);
        buffer = std::move(bigger);
        return buffer.get();
    };
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t& size,
                   int& error, FileStamp* stamp)
{
    if (ReadWhole(path, BufferRoom(buffer), size, error, stamp))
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

namespace {

// How long a file that another client holds open may keep a rename or a
// removal waiting.
constexpr auto kHeldOpenWait = std::chrono::seconds(2);

template <class Call>
int WhenFree(Call call, bool alsoWhileFailing = false)
{
    const auto deadline = std::chrono::steady_clock::now() + kHeldOpenWait;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (call() == 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        const bool held = error == EBUSY || error == EEXIST || error == ETXTBSY;
        if (!(held || (alsoWhileFailing && FailsForAMoment(error))) || std::chrono::steady_clock::now() >= deadline)
            return error;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

int RenameWhenFree(int fromFolder, const char* from, int toFolder, const char* to)
{
    return WhenFree([&] { return ::renameat(fromFolder, from, toFolder, to); });
}

int RemoveWhenFree(int folder, const char* name, int flags)
{
    // A removal that fails for a moment is tried again too: it changes
    // nothing when it fails.
    return WhenFree([&] { return ::unlinkat(folder, name, flags); }, true);
}

std::optional<MadeFileName> ParseMadeFileName(std::string_view name)
{
    MadeFileName made;
    if (name.substr(0, kMadeFilePrefix.size()) == kMadeFilePrefix) {
        // ".~" + target + marker + tag + "-" + suffix; a tag holds no '.'.
        const std::size_t dash = name.size() - kSuffixLength - 1;
        if (name.size() < kMadeFilePrefix.size() + kTemporaryMarker.size() + kSuffixLength + 2 || name[dash] != '-' ||
            !IsSuffix(name.substr(dash + 1)))
            return std::nullopt;
        const std::string_view body = name.substr(0, dash);
        const std::size_t marker = body.rfind(kTemporaryMarker);
        if (marker == std::string_view::npos || marker <= kMadeFilePrefix.size())
            return std::nullopt;
        std::string_view tag = body.substr(marker + kTemporaryMarker.size());
        const std::string_view old = kKeptCopyMarker.substr(kTemporaryMarker.size());
        if (tag.substr(0, old.size()) == old) {
            made.keptCopy = true;
            tag.remove_prefix(old.size());
        }
        made.maker = ParseNameTag(tag);
        if (!made.maker)
            return std::nullopt;
        made.target = std::string(body.substr(kMadeFilePrefix.size(), marker - kMadeFilePrefix.size()));
        return made;
    }
    if (const auto target = UntaggedTarget(name, kKeptCopyMarker)) {
        made.target = std::string(*target);
        made.keptCopy = true;
        return made;
    }
    if (const auto target = UntaggedTarget(name, kTemporaryMarker)) {
        made.target = std::string(*target);
        return made;
    }
    return std::nullopt;
}

bool IsTemporaryFileName(std::string_view name)
{
    const auto made = ParseMadeFileName(name);
    return made && !made->keptCopy;
}

std::optional<std::string> KeptCopyTarget(std::string_view name)
{
    auto made = ParseMadeFileName(name);
    if (!made || !made->keptCopy)
        return std::nullopt;
    return std::move(made->target);
}

std::string NewTemporaryName(std::string_view target)
{
    return NewMadeFileName(target, kTemporaryMarker);
}

int CreateTemporaryFile(int folder, std::string_view target, int flags, mode_t mode, std::string& name,
                        FileDescriptor& fd)
{
    return CreateMadeFile(folder, target, kTemporaryMarker, flags, mode, name, fd);
}

int CreateKeptCopyFile(int folder, std::string_view target, int flags, mode_t mode, std::string& name,
                       FileDescriptor& fd)
{
    return CreateMadeFile(folder, target, kKeptCopyMarker, flags, mode, name, fd);
}

bool ReplaceFile(const std::string& path, std::string_view content, FileStamp* stamp)
{
    return ReplaceFile(path, std::span<const std::string_view>(&content, 1), stamp);
}

FileToSave::FileToSave(std::string path)
    : m_path(std::move(path))
    , m_openedAt(StampClock())
{
    m_error = OpenResolved(m_path, O_RDWR, m_where, m_file);
    if (m_error == EACCES && m_where.exists) {
        // A file we may write but not read can still be replaced.
        m_error = OpenResolved(m_path, O_WRONLY, m_where, m_file);
    } else if ((m_error == ENOTSUP || m_error == EPERM || m_error == ENOSYS) && m_where.exists) {
        // Some file systems refuse to open a file for writing that is
        // there (GNOME's gvfs); a new file renamed over it will do.
        m_noWriteInto = m_error;
        m_error = OpenResolved(m_path, O_RDONLY, m_where, m_file);
    }
    if (m_error == ENOENT && m_where.throughLink)
        m_error = kDanglingLink;  // the link stays what it is
    else if (m_error == ENOENT && m_where.folder.valid())
        m_error = 0;  // a new file in a folder that is there
}

FileToSave::~FileToSave() = default;

int FileToSave::ReadError() const
{
    if (m_error != 0)
        return m_error;
    if (m_where.exists && (::fcntl(m_file.get(), F_GETFL) & O_ACCMODE) == O_WRONLY)
        return EACCES;
    return 0;
}

bool FileToSave::ChangedSince(FileStamp& stamp) const
{
    if (stamp.state == FileStamp::State::kUnknown || m_error != 0)
        return true;
    if (!m_where.exists)
        return stamp.state != FileStamp::State::kMissing;
    if (ReadError() != 0)
        return true;  // only its bytes could tell
    return OpenFileChangedSince(m_file.get(), m_where.st, m_openedAt, stamp);
}

bool FileToSave::Read(std::unique_ptr<char[]>& buffer, std::size_t& size, int& error, FileStamp* stamp) const
{
    size = 0;
    buffer.reset();
    StampUnread(stamp, 0);
    error = ReadError();
    // A link that leads nowhere reads as a file that is not there.
    if ((error == 0 && !m_where.exists) || error == kDanglingLink)
        error = ENOENT;
    if (error != 0) {
        StampUnread(stamp, error);
        return false;
    }
    if (ReadOpenFile(m_file.get(), m_where.st, m_openedAt, BufferRoom(buffer), size, error, stamp))
        return true;
    buffer.reset();
    return false;
}

bool FileToSave::Replace(std::span<const std::string_view> pieces, FileStamp* stamp)
{
    if (stamp)
        *stamp = FileStamp{};
    // Short of memory even for the names of the files, the old file stays.
    try {
        return ReplaceOrThrow(pieces, stamp);
    } catch (const std::bad_alloc&) {
        LogFailure("cannot write", m_path, ENOMEM);
        return false;
    }
}

bool FileToSave::ReplaceOrThrow(std::span<const std::string_view> pieces, FileStamp* stamp)
{
    Resolved& where = m_where;
    FileDescriptor& file = m_file;
    const int noWriteInto = m_noWriteInto;
    int error = 0;
    if (m_error != 0) {
        LogFailure("cannot write", m_path, m_error);
        return false;
    }
    if (where.exists) {
        // A file that nobody may write is read-only for us as well, even when
        // we run as root, who would otherwise replace it.
        if ((where.st.st_mode & 0222) == 0) {
            LogFailure("cannot write", m_path, EACCES);
            return false;
        }
    }

    // A link's target is written in place: a new file beside it would lie
    // outside the data directory, where no clean-up after a crash looks. A
    // file with other names must stay one file.
    bool inPlace = where.throughLink || (where.exists && where.st.st_nlink > 1);
    bool attributesRefused = false;
    if (!inPlace) {
        switch (ReplaceByRename(where, file, pieces, error, stamp)) {
        case Replaced::kDone:
            return true;
        case Replaced::kFailed:
            LogFailure("cannot write", m_path, error);
            return false;
        case Replaced::kRefusedAttributes:
            attributesRefused = true;
            inPlace = true;
            break;
        case Replaced::kRefused:
            inPlace = true;
            break;
        }
    }
    if (attributesRefused && noWriteInto != 0) {
        // Neither a new file like the old one nor a write into it: a share
        // that opens no file for writing and cannot give, or tell, what the
        // old one has (gvfs whose listing of extended attributes fails).
        // The new content goes in whole, without them.
        if (ReplaceByRename(where, file, pieces, error, stamp, true) != Replaced::kDone) {
            LogFailure("cannot write", m_path, error);
            return false;
        }
        std::fprintf(stderr,
                     "tovrimo: wrote %s without its owner, mode and extended attributes: they could not be copied, "
                     "and the file cannot be written into (%s)\n",
                     m_path.c_str(), std::string(ErrorText(noWriteInto)).c_str());
        return true;
    }

    if (!DataLockStillHeld()) {
        LogFailure("cannot write", m_path, kLockTakenOver);
        return false;
    }
    if (where.exists && !file.valid()) {
        // Closed for the rename that was refused: opened again, the same
        // file or none.
        Resolved again;
        if (const int failed = OpenResolved(m_path, O_RDWR, again, file); failed != 0 ||
            again.st.st_dev != where.st.st_dev || again.st.st_ino != where.st.st_ino) {
            LogFailure("cannot write", m_path, failed != 0 ? failed : EAGAIN);
            return false;
        }
    }
    if (!where.exists) {
        // Nothing to keep: the new file is made empty, and filled in place.
        file.reset(::openat(where.folder.get(), where.name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.valid()) {
            LogFailure("cannot write", m_path, errno);
            return false;
        }
    } else if ((::fcntl(file.get(), F_GETFL) & O_ACCMODE) != O_RDWR) {
        // The old content cannot be kept if it cannot be read.
        LogFailure("cannot write", m_path, noWriteInto != 0 ? noWriteInto : EACCES);
        return false;
    }
    if (const int failed = WriteInPlace(where, file.get(), pieces); failed != 0) {
        LogFailure("cannot write", m_path, failed);
        return false;
    }
    if (stamp)
        *stamp = StampAfterWrite(file.get(), pieces);
    return true;
}

bool ReplaceFile(const std::string& path, std::span<const std::string_view> pieces, FileStamp* stamp)
{
    return FileToSave(path).Replace(pieces, stamp);
}

}  // namespace storage

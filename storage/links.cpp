/*
 * Resolves a path one part at a time through descriptors opened with O_PATH and O_NOFOLLOW,
 * following each symbolic link itself so that its owner can be checked, and reports the folder and
 * name where the path ends. OpenResolved opens that name as a regular file and compares device and
 * inode with what Resolve saw, resolving again when they differ; FreshStatus gives the status it
 * compares.
 */
#include "storage/links.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "storage/files.h"

namespace storage {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// Tries to resolve a file that keeps changing under us this often.
constexpr int kMaxAttempts = 4;

// Links owned by a user other than the effective one or root end the walk with kForeignLink.
bool MayFollow(const struct stat& link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

// The text of the link that fd (opened with O_PATH | O_NOFOLLOW) is.
int ReadLink(int fd, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
        if (n < 0)
            return errno;
        // A result that fills the buffer may be cut short, so the buffer doubles, 256 then 512 and
        // so on, until the text fits with room to spare.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Puts the parts of a path on the stack so that the first part is on top.
// A path that ends in '/' or "." names a folder: "." stands for it last.
void PushParts(std::vector<std::string>& pending, const std::string& path)
{
    std::vector<std::string> parts;
    bool endsInFolder = false;
    std::size_t begin = 0;
    for (;;) {
        // Example: "a//b/" gives "a" and "b", the empty part between them skipped, and its empty
        // last part adds "."; the stack then holds ".", "b", "a", with "a" on top.
        const std::size_t slash = path.find('/', begin);
        std::string part = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        endsInFolder = part.empty() || part == ".";
        if (!endsInFolder)
            parts.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        begin = slash + 1;
    }
    if (endsInFolder)
        parts.emplace_back(".");
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        pending.push_back(std::move(*it));
}

}  // namespace

int Resolve(const std::string& path, Resolved& out)
{
    out = Resolved{};
    const auto slash = path.rfind('/');
    // Example: "/etc/x.ini" starts in "/etc" with startName "x.ini"; "/x.ini" starts in "/", and
    // "x.ini" in ".".
    const std::string directory =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    out.startName = slash == std::string::npos ? path : path.substr(slash + 1);
    if (out.startName.empty() || out.startName == "." || out.startName == "..")
        return EISDIR;
    out.start.reset(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.start.valid())
        return errno;

    // A duplicate, so that the walk can move folder along while start stays the folder of the path
    // as given.
    FileDescriptor folder(::fcntl(out.start.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid())
        return errno;
    std::vector<std::string> pending{out.startName};
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        // A link in last place pushes its target's parts, and the target's final part then becomes
        // the last.
        const bool last = pending.empty();
        FileDescriptor fd(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            const int error = errno;
            // Only a missing last part succeeds: folder and name tell where the file would be, and
            // exists stays false.
            if (error == ENOENT && last) {
                out.folder = std::move(folder);
                out.name = std::move(part);
                return 0;
            }
            return error;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode)) {
            out.throughLink = true;
            if (!MayFollow(st))
                return kForeignLink;
            // Counted over the whole walk: the 41st link gives ELOOP.
            if (++links > kMaxLinks)
                return ELOOP;
            std::string target;
            if (const int error = ReadLink(fd.get(), target); error != 0)
                return error;
            if (target.empty())
                return ENOENT;
            // An absolute target restarts at the root; a relative one goes on from the folder that
            // holds the link, which folder still is.
            if (target.front() == '/') {
                folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!folder.valid())
                    return errno;
            }
            PushParts(pending, target);
            continue;
        }
        if (last) {
            out.folder = std::move(folder);
            out.name = std::move(part);
            out.exists = true;
            out.st = st;
            return 0;
        }
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        folder = std::move(fd);
    }
    return EISDIR;  // not reached: the last part always ends the walk
}

int OpenResolved(const std::string& path, int flags, Resolved& out, FileDescriptor& file)
{
    file.reset();
    // Resolving and opening are separate steps, so the file can change between them; four tries
    // that all meet a changed file give EAGAIN.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (const int error = Resolve(path, out); error != 0)
            return error;
        if (!out.exists)
            return ENOENT;
        // Only a regular file is opened: opening a device or a pipe may
        // itself do something.
        if (!S_ISREG(out.st.st_mode))
            return S_ISDIR(out.st.st_mode) ? EISDIR : EINVAL;
        if (out.throughLink && out.st.st_uid != ::geteuid())
            return kForeignTarget;
        // O_NOFOLLOW makes a link that took the name since Resolve fail with ELOOP rather than be
        // followed.
        file.reset(::openat(out.folder.get(), out.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid()) {
            if (errno == ELOOP)
                continue;  // a link took the file's place meanwhile
            return errno;
        }
        struct stat st {};
        if (const int error = FreshStatus(file.get(), st); error != 0)
            return error;
        // Another device or inode means another file took the name; it is closed and the path
        // resolved again.
        if (st.st_dev == out.st.st_dev && st.st_ino == out.st.st_ino) {
            out.st = st;
            return 0;
        }
        file.reset();
    }
    return EAGAIN;
}

int FreshStatus(int fd, struct stat& st)
{
    struct statx x {};
    // AT_EMPTY_PATH with "" asks about fd itself; AT_STATX_FORCE_SYNC has a network file system
    // fetch the attributes anew rather than give cached ones.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) != 0) {
        // A kernel or file system without statx: what fstat knows.
        if (errno != ENOSYS && errno != EINVAL)
            return errno;
        return ::fstat(fd, &st) == 0 ? 0 : errno;
    }
    st = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = x.stx_blksize;
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = {static_cast<time_t>(x.stx_atime.tv_sec), static_cast<long>(x.stx_atime.tv_nsec)};
    st.st_mtim = {static_cast<time_t>(x.stx_mtime.tv_sec), static_cast<long>(x.stx_mtime.tv_nsec)};
    st.st_ctim = {static_cast<time_t>(x.stx_ctime.tv_sec), static_cast<long>(x.stx_ctime.tv_nsec)};
    return 0;
}

}  // namespace storage

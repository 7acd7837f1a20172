#include "storage/stamp.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <thread>

#include "storage/descriptor.h"
#include "storage/links.h"

namespace storage {

// When is a stat enough?
//
// A write sets the file's status-change time (ctime) to the clock of the
// file system at that moment, cut to the step of that clock; user space can
// set the modification time, but never ctime. Local file systems stamp with
// the kernel's coarse clock (CLOCK_REALTIME_COARSE, which moves in ticks of
// a few milliseconds, or a finer time that is never earlier), and FAT and
// some others keep whole seconds or hundredths at best. So two writes within
// one tick may leave the same ctime, and when the second keeps the size and
// writes into the same inode, nothing a stat gives tells them apart.
//
// A stamp taken when the coarse clock read now, of a file whose ctime lies a
// whole step of the file's times before now, is safe: any later write is
// stamped with the coarse clock of its moment or later, which is now or
// later, and so with a time past the stamp's ctime. Only a stamp taken
// while the coarse clock has not moved that far is racy, and only for it do
// the bytes decide. The rule reads the coarse clock itself, not the fine
// one: how far the coarse clock lags behind the fine one is not bounded
// (on a busy virtual machine its ticks come late). (Linux 6.13 and later
// hand out a finer ctime to a write that follows a stat within the same
// tick on ext4, XFS, Btrfs and tmpfs; the rule does not count on that.)
//
// That reasoning needs the file system's clock to be ours. A network file
// system stamps with the server's clock, which may run behind or ahead of
// ours by any amount, and so may a FUSE file system; there a stamp is
// always racy, and every check that finds the same stat reads the file.
//
// Our own saves: the file just written has a ctime of now, so its stamp
// would be racy and the check before the next save would read the whole
// file. Instead, StampAfterWrite waits until the coarse clock has moved one
// step past the file's ctime (one tick at most on a local disk, and mostly
// already over once the folder has been flushed), and takes the stamp then.
// The operation holds the data lock meanwhile, so another copy of the
// program writes only after the wait, and its write carries a later ctime.
// A stat just before the wait that differs from one just after it shows a
// write by someone else during the wait; the stamp stays racy then. What
// stays unseen is a write by a program that takes no part in the lock, into
// the same inode with the same size, within the very tick of our own write
// (a few milliseconds); on Linux 6.13 and later, whose first stat of the
// file makes the next write carry a finer ctime, only within the moment
// between the rename and that stat. Reading the file back after every save
// would close that, at the cost of a read of the whole file per save.

namespace {

// The longest the wait after a save may take; a coarser clock leaves the
// stamp racy.
constexpr long kLongestWaitNs = 50'000'000;

// File systems that stamp their files with this machine's clock.
bool ClockIsOurs(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat too
    case EXFAT_SUPER_MAGIC:
    case 0x2FC12FC1UL:  // ZFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x7366746EUL:  // ntfs3
    case REISERFS_SUPER_MAGIC:
    case 0x3153464AUL:  // JFS
        return true;
    default:
        return false;
    }
}

// The clock that stamps files.
timespec CoarseNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

// The fine clock, for measuring the wait.
timespec Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::int64_t Nanoseconds(const timespec& t)
{
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The step of a file's times, in nanoseconds, as its ctime shows it. A file
// system that keeps whole seconds (ext4 with small inodes, FAT with two)
// stamps every file with a zero fraction; one that keeps hundredths (exFAT)
// with a fraction of whole hundredths, as a finer one does only now and
// then, which costs no more than a stamp judged by the bytes.
std::int64_t TimeStep(const struct stat& st)
{
    if (st.st_ctim.tv_nsec == 0)
        return 2'000'000'000;
    if (st.st_ctim.tv_nsec % 10'000'000 == 0)
        return 10'000'000;
    return 1;
}

bool SameStatus(const FileStamp& stamp, const struct stat& st)
{
    return stamp.state == FileStamp::State::kPresent && stamp.device == st.st_dev && stamp.inode == st.st_ino &&
           stamp.size == st.st_size && stamp.modified.tv_sec == st.st_mtim.tv_sec &&
           stamp.modified.tv_nsec == st.st_mtim.tv_nsec && stamp.changed.tv_sec == st.st_ctim.tv_sec &&
           stamp.changed.tv_nsec == st.st_ctim.tv_nsec;
}

FileStamp StampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.state = FileStamp::State::kPresent;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

bool SameStatus(const struct stat& a, const struct stat& b)
{
    return SameStatus(StampOf(a), b);
}

// 64 bits of a byte stream, fed in pieces of any length: xxHash64 with
// seed 0, by libxxhash. Not only compared within one run: the copies that
// find a data lock stale name its break after it (datalock.cpp), whatever
// version of the program each runs, so it stays this very function.
class Digest
{
public:
    // Without memory for its state, valid() is false.
    Digest() : m_state(XXH64_createState())
    {
        if (m_state)
            XXH64_reset(m_state.get(), 0);
    }
    bool valid() const { return m_state != nullptr; }

    void Add(std::string_view bytes)
    {
        // An empty piece may have no bytes at all to point at.
        if (!bytes.empty())
            XXH64_update(m_state.get(), bytes.data(), bytes.size());
    }
    std::uint64_t Finish() const { return XXH64_digest(m_state.get()); }

private:
    struct Free
    {
        void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
    };
    std::unique_ptr<XXH64_state_t, Free> m_state;
};

// The digest of what fd reads from its start to its end: 0 and false when
// it cannot be read.
bool DigestOfFile(int fd, std::uint64_t& digest)
{
    constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer)
        return false;
    Digest d;
    if (!d.valid())
        return false;
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.get(), kChunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        d.Add(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        at += n;
    }
    digest = d.Finish();
    return true;
}

}  // namespace

std::uint64_t ContentDigest(std::span<const std::string_view> pieces)
{
    Digest d;
    if (!d.valid())
        throw std::bad_alloc();
    for (const std::string_view piece : pieces)
        d.Add(piece);
    return d.Finish();
}

bool IsRacy(const struct stat& st, bool clockIsOurs, const timespec& now)
{
    if (!clockIsOurs)
        return true;
    // A ctime ahead of now (the clock was put back) is racy as well.
    return Nanoseconds(now) - Nanoseconds(st.st_ctim) < TimeStep(st);
}

FileStamp MissingFileStamp()
{
    FileStamp stamp;
    stamp.state = FileStamp::State::kMissing;
    stamp.racy = false;
    return stamp;
}

timespec StampClock()
{
    return CoarseNow();
}

FileStamp StampOpenFile(int fd, std::span<const std::string_view> content, const struct stat& opened,
                        const timespec& openedAt)
{
    struct stat st {};
    if (FreshStatus(fd, st) != 0)
        return {};
    FileStamp stamp = StampOf(st);
    // Judged as of the moment the read began: a write while it went on,
    // within the tick of the file's ctime, would have left the same stat.
    stamp.racy = !SameStatus(opened, st) || IsRacy(st, ClockIsOurs(fd), openedAt);
    if (stamp.racy)
        stamp.digest = ContentDigest(content);
    return stamp;
}

FileStamp StampAfterWrite(int fd, std::span<const std::string_view> content)
{
    struct stat written {};
    if (FreshStatus(fd, written) != 0)
        return {};
    FileStamp stamp = StampOf(written);
    const std::int64_t settled = Nanoseconds(written.st_ctim) + TimeStep(written);
    if (ClockIsOurs(fd) && settled - Nanoseconds(CoarseNow()) <= kLongestWaitNs) {
        const std::int64_t giveUp = Nanoseconds(Now()) + kLongestWaitNs;
        for (;;) {
            if (Nanoseconds(CoarseNow()) >= settled)
                break;
            // The coarse clock moves once a tick: look again soon. Much
            // longer than the longest wait, and the clock was put back or
            // stands still; the stamp stays racy.
            const std::int64_t now = Nanoseconds(Now());
            if (now > giveUp)
                break;
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(std::clamp<std::int64_t>(settled - now, 200'000, 1'000'000)));
        }
        struct stat after {};
        if (FreshStatus(fd, after) == 0 && SameStatus(written, after) && !IsRacy(after, true, CoarseNow()))
            stamp.racy = false;
    }
    if (stamp.racy)
        stamp.digest = ContentDigest(content);
    return stamp;
}

bool ChangedSince(const std::string& path, FileStamp& stamp)
{
    if (stamp.state == FileStamp::State::kUnknown)
        return true;
    Resolved where;
    if (Resolve(path, where) != 0)
        return true;
    if (!where.exists)
        return stamp.state != FileStamp::State::kMissing;
    if (!SameStatus(stamp, where.st))
        return true;
    if (!stamp.racy)
        return false;

    const timespec began = CoarseNow();
    FileDescriptor fd;
    if (OpenResolved(path, O_RDONLY, where, fd) != 0)
        return true;
    return OpenFileChangedSince(fd.get(), where.st, began, stamp);
}

bool OpenFileChangedSince(int fd, const struct stat& opened, const timespec& openedAt, FileStamp& stamp)
{
    if (!SameStatus(stamp, opened))
        return true;
    if (!stamp.racy)
        return false;
    std::uint64_t digest = 0;
    struct stat after {};
    if (!DigestOfFile(fd, digest) || digest != stamp.digest || FreshStatus(fd, after) != 0 || !SameStatus(stamp, after))
        return true;
    // The bytes are those of the stamp, and the stat stayed the same while
    // they were read. Once the read began a step after the file's ctime,
    // any later write is told by its stat.
    if (!IsRacy(after, ClockIsOurs(fd), openedAt))
        stamp.racy = false;
    return false;
}

bool SameContent(const FileStamp& a, const FileStamp& b)
{
    if (a.state != FileStamp::State::kPresent || b.state != FileStamp::State::kPresent)
        return false;
    const bool sameStatus = a.device == b.device && a.inode == b.inode && a.size == b.size &&
                            a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
                            a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    if (!sameStatus || a.racy != b.racy)
        return false;
    return !a.racy || a.digest == b.digest;
}

}  // namespace storage

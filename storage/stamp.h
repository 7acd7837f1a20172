#pragma once

// What tells whether a file changed on disk since the program last read or
// wrote it. A data directory may be shared: another copy of the program, a
// sync engine or an editor may change a file at any time, and a save from a
// list that was filled before would throw their change away.
//
// A stamp holds what a stat gives of the file as it was read or written:
// device, inode, size, and the modification and status-change times in
// nanoseconds, taken with fstat from the very descriptor that read or wrote
// it. Any write changes at least one of them, except a write within the
// same tick of the file system's clock that keeps the size and the inode:
// such a stamp is racy (as git calls an index entry whose file may have
// changed within the tick it was looked at), and for it only the bytes can
// tell. A racy stamp keeps a digest of the content, and a check compares it.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace storage {

struct FileStamp
{
    enum class State : std::uint8_t {
        kUnknown,  // nothing is known of the file: any check finds it changed
        kMissing,  // the file was not there
        kPresent,
    };
    State state = State::kUnknown;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};  // st_mtim
    timespec changed{};   // st_ctim
    // A stat alone cannot tell a later write from none; digest decides.
    bool racy = true;
    std::uint64_t digest = 0;  // of the content, when racy
};

// The stamp of a file that is not there.
FileStamp MissingFileStamp();

// The clock that stamps are judged by, the one that stamps files (the
// kernel's coarse clock): read it just before a file is opened to be read,
// and hand it to StampOpenFile afterwards.
timespec StampClock();

// The stamp of the file open as fd, just read whole: content is what was
// read, opened the file's status right after it was opened, and openedAt
// the StampClock() read just before that. A file whose stat changed while
// it was read is racy whatever its times say.
FileStamp StampOpenFile(int fd, std::span<const std::string_view> content, const struct stat& opened,
                        const timespec& openedAt);

// The stamp of a file just written through fd and put in place, content
// being what was written. Where the file system stamps with our own clock in
// fine steps (local disks), waits until that clock has moved past the
// file's times, so that the stamp is not racy; see stamp.cpp for why that is
// sound. Elsewhere the stamp is racy, and the next check reads the file.
FileStamp StampAfterWrite(int fd, std::span<const std::string_view> content);

// Whether the file at path (a link of ours followed, as reads do) is no
// longer what stamp describes: it is missing now, or there now, or another
// file, or its stat differs, or, for a racy stamp, its bytes differ. A file
// that cannot be looked at counts as changed: a read will say why. When the
// bytes had to tell and are the same, the stamp is settled where that is
// sound now, so that the next check is a stat alone.
bool ChangedSince(const std::string& path, FileStamp& stamp);
// The same for the file open as fd (for reading), whose status was opened
// right after it was opened, at openedAt by StampClock. A stamp of a file
// that is not there, or an unknown one, is the caller's to judge.
bool OpenFileChangedSince(int fd, const struct stat& opened, const timespec& openedAt, FileStamp& stamp);

// Whether two stamps of files that were read whole tell that the files held
// the same bytes: the same file with the same stat, both taken when a later
// write would have changed it (not racy), or both racy with the same
// digest. False when either tells too little.
bool SameContent(const FileStamp& a, const FileStamp& b);

// The digest a racy stamp keeps: 64 bits of the pieces' bytes, one after
// the other, as one text (xxHash64, seed 0; the copies that break a stale
// data lock name the break by it, so all versions must agree on it).
std::uint64_t ContentDigest(std::span<const std::string_view> pieces);

// Whether a stamp taken when the coarse clock (StampClock) read now, of a
// file with status st, is racy: a later write could leave the same stat.
// clockIsOurs tells that the file system stamps files with this machine's
// clock (a local disk).
bool IsRacy(const struct stat& st, bool clockIsOurs, const timespec& now);

}  // namespace storage

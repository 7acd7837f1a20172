#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/copyid.h"
#include "storage/descriptor.h"
#include "storage/links.h"

namespace storage {

struct FileStamp;

// Reasons to refuse a file that no errno value names. A shared data
// directory may hold links that another user put there.
inline constexpr int kForeignLink = 0x10001;    // a link that belongs to another user
inline constexpr int kForeignTarget = 0x10002;  // a link that leads to another user's file
inline constexpr int kDanglingLink = 0x10003;   // a link that leads nowhere, met by a write
inline constexpr int kLockTakenOver = 0x10004;  // another copy took the data lock, taking ours for stale

// What an error value means, errno values and the reasons above alike.
std::string_view ErrorText(int error);

// Links: a read or a write follows a link only when the link is ours (or
// root's) and leads to a file of ours, through links that are ours too.
// Anything else is refused, as a file that cannot be read or written.

// The whole file, or nothing when it is missing or cannot be read (one line
// on standard error unless it is simply missing). Only regular files are
// read: a directory, a pipe or a device gives nothing, at once, and so does
// a file larger than memory can hold.
std::optional<std::string> ReadWholeFile(const std::string& path);
// The same without a word on standard error: error tells why nothing came
// (ENOENT for a missing file, or for a link that leads nowhere).
std::optional<std::string> ReadWholeFile(const std::string& path, int& error);
// The same into a plain buffer, for files too large to copy twice.
// stamp, when given, gets the stamp of the file as read (see stamp.h): of a
// missing file when it is missing, an unknown one when it could not be read.
bool ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t& size,
                   int& error, FileStamp* stamp = nullptr);
// The same into a string whose room is used again: a file read over and
// over takes no new memory each time. into is empty when nothing came.
bool ReadWholeFileInto(const std::string& path, std::string& into, int& error, FileStamp* stamp = nullptr);

// 0 when the file could be read now, else why not (as ReadWholeFile says).
int CheckReadable(const std::string& path);

// Gives path the content, the pieces one after the other, so that a crash
// leaves either the old content or the new, whole.
//
// Mostly by a temporary file beside path, flushed to disk and renamed over
// path; it gets the old file's owner, group, mode, ACL and extended
// attributes (a file system without extended attributes has none to give).
// Where it cannot get them all (a team member's file, which only root may
// give away), where the old file has other hard links, where path is a
// link, or where the file system refuses the rename or the flush, the new
// content is written into the file itself: a copy of the old content is
// kept beside path until the new content is on disk, and
// RecoverFromInterruptedWrites (recovery.h) puts it back when a crash cut
// the write short. Where the file system refuses to open a file for reading and
// writing (GNOME's gvfs), only the rename can write it.
//
// The new content is put in place only while the data lock, when one is
// held, is still this copy's (DataLockStillHeld): else the write fails
// with kLockTakenOver and nothing changes.
//
// A file nobody may write is refused, and so is anything in path's place
// that is not a regular file (a directory, a pipe, a device), a link that
// leads nowhere, and a link we may not follow. On failure the old content
// stays whole, no temporary file is left, one line goes to standard error,
// and the result is false. A failed flush of the folder, once the new file
// is in place, is a failure too.
//
// stamp, when given, gets the stamp of the file written (StampAfterWrite),
// taken from the descriptor that wrote it once it is in place; after a
// failure, an unknown stamp, but for the one failure that leaves the new
// content in place: the flush of the folder after the rename. Its stamp
// then tells that the file holds the new content, not yet known to be on
// disk.
bool ReplaceFile(const std::string& path, std::span<const std::string_view> pieces, FileStamp* stamp = nullptr);
bool ReplaceFile(const std::string& path, std::string_view content, FileStamp* stamp = nullptr);

// A file that one save looks at, reads and replaces: resolved and opened
// once, by the rules of ReplaceFile, so that the check of its stamp, the
// read of what it holds and the replace all act on the same file, as it
// was found.
class FileToSave
{
public:
    explicit FileToSave(std::string path);
    ~FileToSave();
    FileToSave(const FileToSave&) = delete;
    FileToSave& operator=(const FileToSave&) = delete;

    const std::string& path() const { return m_path; }
    // 0 when what is there can be read, or nothing is there; else why not.
    int ReadError() const;
    // Whether the file is no longer what stamp describes, as
    // storage::ChangedSince tells. A file that cannot be read counts as
    // changed: a read will say why.
    bool ChangedSince(FileStamp& stamp) const;
    // The whole file, as ReadWholeFile reads it (error ENOENT: not there).
    bool Read(std::unique_ptr<char[]>& buffer, std::size_t& size, int& error, FileStamp* stamp) const;
    // As ReplaceFile; once only.
    bool Replace(std::span<const std::string_view> pieces, FileStamp* stamp = nullptr);

private:
    bool ReplaceOrThrow(std::span<const std::string_view> pieces, FileStamp* stamp);

    std::string m_path;
    timespec m_openedAt{};
    Resolved m_where;
    FileDescriptor m_file;
    int m_error = 0;
    // Why the file cannot be written into, when it cannot.
    int m_noWriteInto = 0;
};

// The files a save makes beside its target say which copy made them:
//   a temporary file  ".~" + target + kTemporaryMarker + tag + "-" + six
//                     letters or digits,
//   a kept copy       ".~" + target + kKeptCopyMarker + tag + "-" + six,
// the tag being NameTag (copyid.h) of the copy that made it. Names that
// begin with ".~" are left out by Nextcloud and Dropbox by default. Earlier
// versions named them "." + target + marker + six, without the tag.
inline constexpr std::string_view kTemporaryMarker = ".tovrimo-";
inline constexpr std::string_view kKeptCopyMarker = ".tovrimo-old-";

struct MadeFileName
{
    std::string target;  // the name of the file it was made for
    bool keptCopy = false;
    // Who made it; nothing for a name without a tag.
    std::optional<CopyId> maker;
};
// What a file name tells of a file that a save made, or nothing when it is
// not such a name.
std::optional<MadeFileName> ParseMadeFileName(std::string_view name);
bool IsTemporaryFileName(std::string_view name);
// The name of the file whose old content it keeps, or nothing.
std::optional<std::string> KeptCopyTarget(std::string_view name);

// A new name for a temporary file of this copy's for target; nothing is
// made.
std::string NewTemporaryName(std::string_view target);
// Makes a new temporary file of this copy's for target in the folder, with
// O_CREAT | O_EXCL and flags; name gets its name. Gives 0 or the error.
int CreateTemporaryFile(int folder, std::string_view target, int flags, mode_t mode, std::string& name,
                        FileDescriptor& fd);
// The same for a kept copy of target's old content.
int CreateKeptCopyFile(int folder, std::string_view target, int flags, mode_t mode, std::string& name,
                       FileDescriptor& fd);

// Flushes a file's bytes to disk: 0, or the error. A file system that cannot
// flush counts as done: nothing more can be done there.
int SyncData(int fd);
// Flushes the folder's names to disk, so that a new or renamed or removed
// name stays after a power cut. A folder that we may not open for reading
// cannot be flushed by us, and a file system that cannot flush a folder
// counts as done.
int SyncFolder(int folder);
// A file system that cannot flush a file or a folder to disk at all says so
// with these; there is nothing more to be had.
bool CannotSync(int error);

// renameat and unlinkat, waited out for a moment where a network share
// refuses them because a client has the file open: an SMB server says
// EBUSY to a removal, and EEXIST to a rename over the file (gvfs). A reader
// lets go within moments. Give 0 or the error.
int RenameWhenFree(int fromFolder, const char* from, int toFolder, const char* to);
int RemoveWhenFree(int folder, const char* name, int flags = 0);

// Whether a read failed only because the file is not there (nor the folder
// it would be in): nothing to report.
inline bool IsMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Whether a call failed only for a moment: a share whose server or link
// fails (smbnetfs while its worker starts anew, a connection that drops).
// The same call may well pass soon.
inline bool FailsForAMoment(int error)
{
    return error == EIO || error == ETIMEDOUT || error == ENOTCONN || error == ECONNRESET || error == ECONNABORTED ||
           error == EHOSTUNREACH || error == EAGAIN;
}

// One line on standard error: "tovrimo: <what> <path>: <reason>".
void LogFailure(std::string_view what, std::string_view path, int error);

}  // namespace storage

#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace storage {

struct FileStamp;

// Reasons to refuse a file that no errno value names. A shared data
// directory may hold links that another user put there.
inline constexpr int kForeignLink = 0x10001;    // a link that belongs to another user
inline constexpr int kForeignTarget = 0x10002;  // a link that leads to another user's file
inline constexpr int kDanglingLink = 0x10003;   // a link that leads nowhere, met by a write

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
// attributes. Where it cannot get them all, where the old file has other
// hard links, where path is a link, or where the file system refuses the
// rename or the flush, the new content is written into the file itself:
// a copy of the old content is kept beside path until the new content is
// on disk, and RecoverFromInterruptedWrites puts it back when a crash cut
// the write short.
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

// A temporary file is named "." + the target's name + kTemporaryMarker + six
// letters or digits, and a kept copy of an old content "." + the target's
// name + kKeptCopyMarker + six letters or digits, so that leftovers of a
// crash can be told from anything else in the folder.
inline constexpr std::string_view kTemporaryMarker = ".tovrimo-";
inline constexpr std::string_view kKeptCopyMarker = ".tovrimo-old-";
bool IsTemporaryFileName(std::string_view name);
// The name of the file whose old content it keeps, or nothing.
std::optional<std::string> KeptCopyTarget(std::string_view name);

// After a crash: removes the temporary files that an interrupted write left
// in directory, and puts back the old content where a write into a file
// was cut short (one line on standard error for each). Leaves alone
// everything else: the files of a write that another running copy is still
// working on, kept copies that another user made, anything not ours.
void RecoverFromInterruptedWrites(const std::string& directory);

// Whether a read failed only because the file is not there (nor the folder
// it would be in): nothing to report.
inline bool IsMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// One line on standard error: "tovrimo: <what> <path>: <reason>".
void LogFailure(std::string_view what, std::string_view path, int error);

}  // namespace storage

#pragma once

// Conflict copies of entry files. When two machines change the same file
// before a sync engine has carried either change over, the engine keeps
// one as the file and the other beside it, under a name of its own:
//
//   Syncthing   "N.sync-conflict-<YYYYMMDD>-<HHMMSS>-<device>.txt", the
//               device being the short ID (7 letters and digits) of the one
//               that made the change; versions before 1.x leave out
//               "-<device>", and a conflict of a conflict copy repeats the
//               middle part ("N.sync-conflict-...sync-conflict-....txt");
//   Nextcloud   "N (conflicted copy <YYYY-MM-DD> <HHMMSS>).txt".
//
// where N.txt is the entry file of folder N. A copy holds a whole entry
// file and is read as one (ReadFolderFile in entries.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

struct FileStamp;

// The folder whose entry file the name is a conflict copy of, or nothing.
std::optional<std::int32_t> ConflictCopyFolder(std::string_view fileName);

// The conflict copies of the folder's entry file in the data directory (with
// a trailing '/'), as full paths, the oldest first by the time in their
// names. Only names of files are looked at; none when the directory cannot
// be read.
std::vector<std::string> FindConflictCopies(const std::string& dataDirectory, std::int32_t folderIndex);

// The folders whose entry files have conflict copies in the data directory
// (with a trailing '/'), in ascending order, from one look at it; none when
// it cannot be read.
std::vector<std::int32_t> FoldersWithConflictCopies(const std::string& dataDirectory);

// Removes a conflict copy whose entries are safely in its folder's file now,
// when it is still the copy that was read (stamp, from ReadFolderFile): one
// that changed meanwhile stays, to be merged the next time. True when it is
// gone; false when it changed, or could not be removed (one line on
// standard error). A copy that is gone already counts as removed.
bool RemoveConflictCopy(const std::string& path, FileStamp& stamp);

}  // namespace storage

/*
 * Recognises the names that sync engines give to conflict copies of entry files and finds such
 * copies in a data directory. ParseConflictName drops ".txt", then reads either one Nextcloud
 * suffix or a chain of Syncthing suffixes, and checks that what is left is a folder number. The
 * two directory searches share ForEachConflictCopy, one pass of readdir each. RemoveConflictCopy
 * removes a copy only while it is still the file whose stamp was taken.
 */
#include "storage/conflicts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "storage/files.h"
#include "storage/links.h"
#include "storage/numbers.h"
#include "storage/stamp.h"

namespace storage {

namespace {

constexpr std::string_view kEntryFileEnd = ".txt";
constexpr std::string_view kSyncthingMark = ".sync-conflict-";
constexpr std::string_view kNextcloudMark = " (conflicted copy ";

bool Digits(std::string_view text, std::size_t count)
{
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A short device ID: seven characters of the base32 alphabet.
bool IsShortDeviceId(std::string_view text)
{
    return text.size() == 7 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); });
}

// The folder whose entry file name the text is, by the names EntryFilePath
// gives.
std::optional<std::int32_t> FolderOf(std::string_view stem)
{
    const std::int32_t index = TextToInteger(stem);
    // The round trip refuses any spelling of the number that IntegerToText would not give back, as
    // well as negative values.
    if (index < 0 || IntegerToText(index) != stem)
        return std::nullopt;
    return index;
}

// "YYYYMMDD-HHMMSS" or "YYYYMMDD-HHMMSS-<device>" as "YYYYMMDDHHMMSS".
std::optional<std::string> SyncthingTime(std::string_view part)
{
    // A device part follows a dash at index 15: "20240131-235959-ABCDEF2" is 23 bytes, with seven
    // ID characters after the dash, and becomes "20240131235959".
    if (part.size() > 15) {
        if (part[15] != '-' || !IsShortDeviceId(part.substr(16)))
            return std::nullopt;
        part = part.substr(0, 15);
    }
    if (part.size() != 15 || part[8] != '-' || !Digits(part.substr(0, 8), 8) || !Digits(part.substr(9), 6))
        return std::nullopt;
    return std::string(part.substr(0, 8)) + std::string(part.substr(9));
}

// "YYYY-MM-DD HHMMSS" as "YYYYMMDDHHMMSS".
std::optional<std::string> NextcloudTime(std::string_view part)
{
    if (part.size() != 17 || part[4] != '-' || part[7] != '-' || part[10] != ' ' || !Digits(part.substr(0, 4), 4) ||
        !Digits(part.substr(5, 2), 2) || !Digits(part.substr(8, 2), 2) || !Digits(part.substr(11), 6))
        return std::nullopt;
    return std::string(part.substr(0, 4)) + std::string(part.substr(5, 2)) + std::string(part.substr(8, 2)) +
           std::string(part.substr(11));
}

struct ConflictName
{
    std::int32_t folder;
    std::string time;  // YYYYMMDDHHMMSS of the latest conflict
};

std::optional<ConflictName> ParseConflictName(std::string_view name)
{
    // A name that is only ".txt" has no stem and is refused.
    if (name.size() <= kEntryFileEnd.size() || !name.ends_with(kEntryFileEnd))
        return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - kEntryFileEnd.size());

    if (stem.ends_with(')')) {
        const std::size_t at = stem.rfind(kNextcloudMark);
        if (at == std::string_view::npos)
            return std::nullopt;
        // The time lies between the mark and the closing ')': "3 (conflicted copy 2024-01-31
        // 235959).txt" gives folder 3 and time "20240131235959".
        auto time = NextcloudTime(stem.substr(at + kNextcloudMark.size(), stem.size() - 1 - at - kNextcloudMark.size()));
        auto folder = FolderOf(stem.substr(0, at));
        if (!time || !folder)
            return std::nullopt;
        return ConflictName{*folder, std::move(*time)};
    }

    std::optional<std::string> latest;
    // Suffixes are peeled from the right. rfind finds the last mark first, which belongs to the
    // newest conflict, so only that time is kept. A single malformed suffix refuses the whole
    // name, and a stem with no mark at all is no conflict copy.
    for (;;) {
        const std::size_t at = stem.rfind(kSyncthingMark);
        if (at == std::string_view::npos)
            break;
        auto time = SyncthingTime(stem.substr(at + kSyncthingMark.size()));
        if (!time)
            return std::nullopt;
        if (!latest)
            latest = std::move(time);
        stem = stem.substr(0, at);
    }
    auto folder = FolderOf(stem);
    if (!latest || !folder)
        return std::nullopt;
    return ConflictName{*folder, std::move(*latest)};
}

}  // namespace

std::optional<std::int32_t> ConflictCopyFolder(std::string_view fileName)
{
    const auto parsed = ParseConflictName(fileName);
    if (!parsed)
        return std::nullopt;
    return parsed->folder;
}

namespace {

// Calls found(name, parsed) for every conflict copy of an entry file in the
// directory. False when the directory cannot be read.
template <typename Found>
bool ForEachConflictCopy(const std::string& dataDirectory, Found&& found)
{
    DIR* dir = ::opendir(dataDirectory.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        // Only entries reported as folders are skipped. Entries of unknown type are parsed like
        // files.
        if (entry->d_type == DT_DIR)
            continue;
        const std::string_view name = entry->d_name;
        if (auto parsed = ParseConflictName(name))
            found(name, std::move(*parsed));
    }
    ::closedir(dir);
    return true;
}

}  // namespace

std::vector<std::string> FindConflictCopies(const std::string& dataDirectory, std::int32_t folderIndex)
{
    // The time comes first so that sorting the pairs orders them by time.
    std::vector<std::pair<std::string, std::string>> found;  // time, name
    ForEachConflictCopy(dataDirectory, [&](std::string_view name, ConflictName parsed) {
        if (parsed.folder == folderIndex)
            found.emplace_back(std::move(parsed.time), std::string(name));
    });
    // Fixed-width digit strings sort in time order, and copies with equal times then sort by name.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (const auto& [time, name] : found)
        paths.push_back(dataDirectory + name);
    return paths;
}

std::vector<std::int32_t> FoldersWithConflictCopies(const std::string& dataDirectory)
{
    std::vector<std::int32_t> folders;
    ForEachConflictCopy(dataDirectory,
                        [&folders](std::string_view, const ConflictName& parsed) { folders.push_back(parsed.folder); });
    std::sort(folders.begin(), folders.end());
    // Several copies of one folder's file name that folder once.
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

bool RemoveConflictCopy(const std::string& path, FileStamp& stamp)
{
    // A copy that changed after it was read is not removed, so its new entries can be merged on a
    // later pass.
    if (ChangedSince(path, stamp)) {
        // Gone already, say by another copy of the program that merged it
        // on another machine: as good as removed.
        Resolved where;
        // This is true only when the path now leads nowhere. A changed file that is still there
        // gives false.
        return Resolve(path, where) == 0 && !where.exists;
    }
    // The name goes, never what a link leads to.
    if (const int error = RemoveWhenFree(AT_FDCWD, path.c_str()); error != 0 && error != ENOENT) {
        LogFailure("cannot remove", path, error);
        return false;
    }
    return true;
}

}  // namespace storage

#include "storage/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "storage/codepage.h"
#include "storage/files.h"
#include "storage/numbers.h"
#include "storage/paths.h"

namespace storage {

namespace {

// Whether pos is a character boundary for a scan that stepped through the
// text from the boundary start, one code-page-936 character at a time.
//
// The byte after any byte that is no lead byte always starts a character:
// the byte is either a character of its own or the second byte of a pair.
// So only the run of lead bytes right before pos matters; inside it every
// byte leads a pair, and pos is a boundary when the run's length is even.
bool IsCharacterBoundary(const char* text, std::size_t start, std::size_t pos)
{
    std::size_t runStart = pos;
    while (runStart > start && IsLeadByte(static_cast<unsigned char>(text[runStart - 1])))
        --runStart;
    return (pos - runStart) % 2 == 0;
}

// Calls found(at) for every separator that stepping through the text one
// character at a time meets, in order, at offset at.
template <typename Found>
void ForEachSeparator(std::string_view text, Found&& found)
{
    const char* t = text.data();
    const std::size_t n = text.size();
    const std::size_t s = kEntrySeparator.size();
    std::size_t piece = 0;  // start of the current entry, always a character boundary
    std::size_t from = 0;   // where to look for the next separator

    // The separator begins with '=', which no second byte of a valid GBK pair
    // can be; look for it and check the rest and the alignment where found.
    while (n - from >= s) {
        const void* hit = std::memchr(t + from, kEntrySeparator.front(), n - from - s + 1);
        if (!hit)
            break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - t);
        if (std::memcmp(t + at, kEntrySeparator.data(), s) != 0 || !IsCharacterBoundary(t, piece, at)) {
            from = at + 1;
            continue;
        }
        found(at);
        piece = at + s;
        from = piece;
    }
}

// Folders with more entries than this are counted before the vector grows
// further.
constexpr std::size_t kCountRestAbove = std::size_t{1} << 20;

}  // namespace

std::vector<std::string_view> SplitEntryViews(std::string_view text)
{
    if (const void* zero = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<const char*>(zero) - text.data());

    std::vector<std::string_view> entries;
    std::size_t piece = 0;
    ForEachSeparator(text, [&](std::size_t at) {
        // A file of nothing but separators has 100,000 entries per MB, and
        // growing the vector step by step holds up to half as much again
        // while it moves them. Past a million entries, count the rest once
        // and grow one last time. Smaller folders need no second pass.
        if (entries.size() == entries.capacity() && entries.size() >= kCountRestAbove) {
            std::size_t rest = 0;
            ForEachSeparator(text.substr(at + kEntrySeparator.size()), [&](std::size_t) { ++rest; });
            entries.reserve(entries.size() + 1 + rest + 1);
        }
        entries.push_back(text.substr(piece, at - piece));
        piece = at + kEntrySeparator.size();
    });
    if (piece < text.size())
        entries.push_back(text.substr(piece));
    return entries;
}

std::string JoinEntries(std::span<const std::string_view> entries)
{
    std::size_t total = 0;
    for (const std::string_view entry : entries)
        total += entry.size() + kEntrySeparator.size();
    std::string content;
    content.reserve(total);
    for (const std::string_view entry : entries) {
        content.append(entry);
        content.append(kEntrySeparator);
    }
    return content;
}

std::string EntryFilePath(std::int32_t folderIndex)
{
    return DataPath() + IntegerToText(folderIndex) + ".txt";
}

std::int32_t HighestFolderWithEntryFile()
{
    std::int32_t highest = -1;
    if (DataPath().empty())
        return highest;
    DIR* dir = ::opendir(DataPath().c_str());
    if (!dir)
        return highest;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".txt")
            continue;
        name.remove_suffix(4);
        // Only names that EntryFilePath gives: the index as IntegerToText
        // writes it.
        const std::int32_t index = TextToInteger(name);
        if (index > highest && IntegerToText(index) == name)
            highest = index;
    }
    ::closedir(dir);
    return highest;
}

FolderFile ReadEntryFile(std::int32_t folderIndex)
{
    if (DataPath().empty())
        return {};
    return ReadFolderFile(EntryFilePath(folderIndex));
}

namespace {

// A folder file's entries, from the whole file as read (read is false when
// nothing came, and error tells why).
FolderFile Split(const std::string& path, bool read, std::unique_ptr<char[]> buffer, std::size_t size, int error,
                 FileStamp stamp)
{
    FolderFile file;
    file.stamp = stamp;
    if (!read) {
        if (IsMissing(error))
            return file;
        LogFailure("cannot read", path, error);
        file.unreadable = true;
        file.error = error;
        return file;
    }
    try {
        file.entries = SplitEntryViews(std::string_view(buffer.get(), size));
    } catch (const std::bad_alloc&) {
        LogFailure("cannot read", path, ENOMEM);
        file.unreadable = true;
        file.error = ENOMEM;
        file.stamp = {};
        return file;
    }
    file.bytes = std::move(buffer);
    return file;
}

}  // namespace

FolderFile ReadFolderFile(const std::string& path)
{
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    int error = 0;
    FileStamp stamp;
    const bool read = ReadWholeFile(path, buffer, size, error, &stamp);
    return Split(path, read, std::move(buffer), size, error, stamp);
}

FolderFile ReadFolderFile(const FileToSave& file)
{
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    int error = 0;
    FileStamp stamp;
    const bool read = file.Read(buffer, size, error, &stamp);
    return Split(file.path(), read, std::move(buffer), size, error, stamp);
}

bool WriteEntries(FileToSave& file, std::span<const std::string_view> entries, FileStamp* stamp)
{
    if (stamp)
        *stamp = FileStamp{};
    // A folder whose file could not be read was shown empty; writing over
    // that file would throw away everything it holds.
    if (const int error = file.ReadError(); error != 0 && !IsMissing(error)) {
        LogFailure("will not write over the unreadable", file.path(), error);
        return false;
    }
    // Every entry and its separator, written as they are, without a copy.
    std::vector<std::string_view> pieces;
    try {
        pieces.reserve(2 * entries.size());
    } catch (const std::bad_alloc&) {
        LogFailure("cannot write", file.path(), ENOMEM);
        return false;
    }
    for (const std::string_view entry : entries) {
        pieces.push_back(entry);
        pieces.push_back(kEntrySeparator);
    }
    return file.Replace(pieces, stamp);
}

bool WriteEntryFile(std::int32_t folderIndex, std::span<const std::string_view> entries, FileStamp* stamp)
{
    if (stamp)
        *stamp = FileStamp{};
    if (DataPath().empty())
        return false;
    FileToSave file(EntryFilePath(folderIndex));
    return WriteEntries(file, entries, stamp);
}

}  // namespace storage

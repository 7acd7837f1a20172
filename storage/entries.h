#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/stamp.h"

namespace storage {

class FileToSave;

// Every entry in a folder file is followed by this separator, "=内容分割="
// in code page 936.
inline constexpr std::string_view kEntrySeparator{"=\xC4\xDA\xC8\xDD\xB7\xD6\xB8\xEE=", 10};

// A folder file as read: its bytes in one block, and every entry as a view
// into them. The views stay valid as long as someone holds the block.
struct FolderFile
{
    std::shared_ptr<const char[]> bytes;
    std::vector<std::string_view> entries;
    // The file is there but could not be read: it may hold entries that
    // are not among these.
    bool unreadable = false;
    // Why, when unreadable.
    int error = 0;
    // The file as read, to tell later whether it changed since.
    FileStamp stamp;
};

// Splits a folder file's text into its entries, as views into the text. The
// separator is found only at character boundaries, stepping through the
// text one code-page-936 character at a time from its start; a text that
// ends with the separator gives no empty entry after it. The text is cut at
// its first zero byte.
std::vector<std::string_view> SplitEntryViews(std::string_view text);

// Every entry followed by the separator, in one piece.
std::string JoinEntries(std::span<const std::string_view> entries);

// The entry file of a folder: data path + number + ".txt".
std::string EntryFilePath(std::int32_t folderIndex);

// The highest folder index that has an entry file, or -1 when none has.
std::int32_t HighestFolderWithEntryFile();

// The folder's entries; none when the file is missing, unreadable or empty.
FolderFile ReadEntryFile(std::int32_t folderIndex);
// The same for a file of entries at path (a sync engine's copy of an entry
// file, say), read by the same rules.
FolderFile ReadFolderFile(const std::string& path);

// The same for a file that a save has resolved and opened.
FolderFile ReadFolderFile(const FileToSave& file);

// Replaces the file that a save has resolved and opened with the entries,
// each followed by the separator, written as they are (no joined copy).
// A file that is there but cannot be read is not written over: the entries
// it holds would be lost. Otherwise as WriteEntryFile.
bool WriteEntries(FileToSave& file, std::span<const std::string_view> entries, FileStamp* stamp = nullptr);

// Replaces the folder's file atomically with the entries. False, with one
// line on standard error, when the file could not be replaced; the old file
// is then whole, unless the new one is in place and only its flush failed
// (ReplaceFile). stamp, when given, gets the stamp of the file written, or
// an unknown one when nothing was put in place.
bool WriteEntryFile(std::int32_t folderIndex, std::span<const std::string_view> entries,
                    FileStamp* stamp = nullptr);

}  // namespace storage

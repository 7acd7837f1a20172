#pragma once

// Texts many tests share: the settings file's section and keys, a few words
// in code page 936, and the bytes of a settings file and of an entry file.

#include <string>
#include <utility>
#include <vector>

#include "storage/entries.h"
#include "storage/settings.h"

namespace testing_support {

// A settings file with the section and these key lines, in code page 936.
inline std::string SettingsFile(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string file = "[" + std::string(storage::kSettingsSection) + "]\r\n";
    for (const auto& [key, value] : keys)
        file += key + "=" + value + "\r\n";
    return file;
}

// An entry file: every entry followed by the separator.
inline std::string EntryFile(const std::vector<std::string>& entries)
{
    std::string file;
    for (const std::string& entry : entries)
        file += entry + std::string(storage::kEntrySeparator);
    return file;
}

}  // namespace testing_support

namespace testing_support::texts {

inline const std::string kSection(storage::kSettingsSection);
inline const std::string kCount(storage::kFolderCountKey);
inline const std::string kWidth(storage::kWindowWidthKey);
inline const std::string kHeight(storage::kWindowHeightKey);

// The name key of a folder.
inline std::string Name(int folder)
{
    return storage::FolderNameKey(folder);
}

inline const std::string kCommon = "\xB3\xA3\xD3\xC3";         // 常用
inline const std::string kAfterSale = "\xCA\xDB\xBA\xF3";      // 售后
inline const std::string kHello = "\xC4\xFA\xBA\xC3\xA3\xA1";  // 您好！

}  // namespace testing_support::texts

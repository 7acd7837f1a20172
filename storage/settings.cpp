#include "storage/settings.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/files.h"
#include "storage/ini.h"
#include "storage/numbers.h"
#include "storage/paths.h"
#include "storage/stamp.h"

namespace storage {

namespace {

// A file up to this size is remembered between calls, with the values found
// in it: start-up reads one key after another, a window drag writes the
// same keys again and again. A larger file is parsed anew each time, for
// the keys asked for only, so that no copy of it outlives the call.
constexpr std::size_t kRememberedSize = 8 << 20;

// The settings file's bytes, in room that is used again: a file read over
// and over takes no new memory each time. Nothing outside one call looks
// at them.
std::string& FileBytes()
{
    static std::string bytes;
    return bytes;
}

// The file as the INI reader takes it: its own bytes, or the text of a file
// saved as UTF-16LE; nothing, with one line on standard error, when such a
// file cannot be converted.
class SettingsText
{
public:
    SettingsText(const std::string& path, const std::string& file) : m_text(file)
    {
        if (!IniUtf16File::Is(file))
            return;
        const IniUtf16File unicode(file);
        if (!unicode.ok())
            LogFailure("cannot convert the UTF-16 text of", path, EILSEQ);
        m_converted = unicode.text();
        m_text = m_converted;
    }
    SettingsText(const SettingsText&) = delete;
    SettingsText& operator=(const SettingsText&) = delete;

    std::string_view text() const { return m_text; }

private:
    std::string m_converted;
    std::string_view m_text;
};

// Start-up reads one key after another from the same file. Every read looks
// at the file as it is at that moment, but parsing it again is needed only
// when its bytes differ from the last ones parsed, as their stamps tell.
class SettingsIndex
{
public:
    const std::string* find(const std::string& path, const std::string& file, const FileStamp& read,
                            std::string_view key)
    {
        if (!SameContent(read, m_stamp)) {
            m_stamp = read;
            m_values.clear();
            const SettingsText text(path, file);
            IniForEachKey(text.text(), kSettingsSection,
                          [this](std::string_view k, std::string_view v) {
                              m_values.try_emplace(IniFoldName(k), v);  // the first of equal keys wins
                              return true;
                          });
        }
        const auto it = m_values.find(IniFoldName(key));
        return it == m_values.end() ? nullptr : &it->second;
    }

private:
    FileStamp m_stamp;
    std::unordered_map<std::string, std::string> m_values;
};

SettingsIndex& Index()
{
    static SettingsIndex index;
    return index;
}

// A window drag writes the same two keys many times a second, and every
// write finds that the file would stay as it is. With one name key per
// folder the file can grow to megabytes, and finding that out anew is the
// whole cost of each write. This remembers the bytes of the file the last
// such write saw (by its stamp), and the values that are known to leave
// exactly those bytes as they are; a file with other bytes makes it start
// afresh.
class UnchangedWrites
{
public:
    bool Known(const FileStamp& file, std::string_view key, std::string_view value) const
    {
        if (!SameContent(file, m_file))
            return false;
        for (const auto& [k, v] : m_values)
            if (k == key)
                return v == value;
        return false;
    }

    void Remember(const FileStamp& file, std::string_view key, std::string_view value)
    {
        if (!SameContent(file, m_file)) {
            m_file = file;
            m_values.clear();
        }
        for (auto& [k, v] : m_values) {
            if (k == key) {
                v = value;
                return;
            }
        }
        m_values.emplace_back(key, value);
    }

private:
    FileStamp m_file;
    std::vector<std::pair<std::string, std::string>> m_values;
};

UnchangedWrites& Unchanged()
{
    static UnchangedWrites unchanged;
    return unchanged;
}

}  // namespace

std::string FolderNameKey(std::int32_t folderIndex)
{
    std::string key(kFolderNameKeyPrefix);
    key += IntegerToText(folderIndex);
    return key;
}

namespace {

// The values of the keys in the section's text, each the first of its name,
// cut to the longest a read gives; one pass, however many keys.
std::vector<std::string> FindValues(std::string_view text, std::span<const std::string> keys)
{
    std::vector<std::string> values(keys.size());
    std::unordered_map<std::string, std::vector<std::size_t>> wanted;
    std::vector<bool> lengths;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        wanted[IniFoldName(keys[i])].push_back(i);
        if (keys[i].size() >= lengths.size())
            lengths.resize(keys[i].size() + 1);
        lengths[keys[i].size()] = true;
    }
    std::size_t left = wanted.size();
    if (left == 0)
        return values;
    IniForEachKey(text, kSettingsSection, [&](std::string_view key, std::string_view value) {
        // Most keys of a large file are not asked for: their length tells.
        if (key.size() >= lengths.size() || !lengths[key.size()])
            return true;
        const auto it = wanted.find(IniFoldName(key));
        if (it == wanted.end() || it->second.empty())
            return true;
        for (const std::size_t i : it->second)
            values[i] = value.substr(0, kMaxSettingLength);
        it->second.clear();  // the first of equal keys wins
        return --left > 0;
    });
    return values;
}

// What ReadSetting gives for each key, from one reading of the file.
std::vector<std::string> ReadValues(std::span<const std::string> keys, FileStamp* stamp = nullptr)
{
    if (stamp)
        *stamp = FileStamp{};
    const std::string& path = SettingsPath();
    if (path.empty())
        return std::vector<std::string>(keys.size());
    try {
        std::string& file = FileBytes();
        FileStamp read;
        int error = 0;
        const bool wasRead = ReadWholeFileInto(path, file, error, &read);
        if (stamp)
            *stamp = read;
        if (!wasRead) {
            if (!IsMissing(error))
                LogFailure("cannot read", path, error);
            return std::vector<std::string>(keys.size());
        }
        if (file.size() > kRememberedSize) {
            const SettingsText text(path, file);
            return FindValues(text.text(), keys);
        }
        std::vector<std::string> values(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (const std::string* value = Index().find(path, file, read, keys[i]))
                values[i] = value->substr(0, kMaxSettingLength);
        }
        return values;
    } catch (const std::bad_alloc&) {
        LogFailure("cannot read", path, ENOMEM);
        if (stamp)
            *stamp = FileStamp{};
        return std::vector<std::string>(keys.size());
    }
}

using ValueFor = std::function<std::string(std::string_view stored)>;

// The key's value in the text, as a read gives it.
std::string StoredValue(std::string_view text, std::string_view key)
{
    std::optional<std::string> value = IniGetValue(text, kSettingsSection, key);
    if (!value)
        return {};
    value->resize(std::min(value->size(), kMaxSettingLength));
    return std::move(*value);
}

// The value a write sets: the one given, or the one made from what the file
// holds. Only the second needs the file parsed before it is edited.
struct NewValue
{
    std::string_view given;
    const ValueFor* from = nullptr;

    std::string In(std::string_view text, std::string_view key) const
    {
        return from ? (*from)(StoredValue(text, key)) : std::string(given);
    }
};

bool WriteSettingTo(const std::string& path, std::string_view key, const NewValue& newValue, FileStamp* stamp)
{
    // The file's bytes are the one copy of it that a write holds: the new
    // content is written from them in three pieces, the change between.
    std::string& file = FileBytes();
    int error = 0;
    FileStamp read;
    const bool exists = ReadWholeFileInto(path, file, error, &read);
    if (stamp)
        *stamp = read;
    if (!exists && error != ENOENT) {
        // Starting afresh would throw away whatever the file holds.
        LogFailure("cannot write", path, error);
        return false;
    }
    const bool remembered = exists && file.size() <= kRememberedSize;
    const bool unicodeFile = exists && IniUtf16File::Is(file);
    std::string value;
    if (!unicodeFile)
        value = newValue.In(file, key);
    if (!unicodeFile && remembered && Unchanged().Known(read, key, value))
        return true;
    IniEdit edit;
    if (unicodeFile) {
        // Edited in place as UTF-16LE, as the profile functions do.
        std::optional<IniEdit> change;
        {
            const IniUtf16File unicode(file);
            if (unicode.ok()) {
                value = newValue.In(unicode.text(), key);
                change = unicode.FileEdit(IniSetValueEdit(unicode.text(), kSettingsSection, key, value));
            }
        }
        if (!change) {
            LogFailure("cannot convert the UTF-16 text of", path, EILSEQ);
            if (stamp)
                *stamp = FileStamp{};
            return false;
        }
        edit = std::move(*change);
    } else {
        edit = IniSetValueEdit(file, kSettingsSection, key, value);
    }
    const std::string_view bytes(file);
    // A write that changes no byte need not touch the disk: a window drag
    // rewrites the same size many times a second.
    if (exists && bytes.substr(edit.begin, edit.end - edit.begin) == edit.text) {
        if (remembered)
            Unchanged().Remember(read, key, value);
        return true;
    }
    const std::string_view pieces[] = {bytes.substr(0, edit.begin), edit.text, bytes.substr(edit.end)};
    return ReplaceFile(path, pieces, stamp);
}

bool WriteNewValue(std::string_view key, const NewValue& value, FileStamp* stamp)
{
    if (stamp)
        *stamp = FileStamp{};
    const std::string& path = SettingsPath();
    if (path.empty())
        return false;
    try {
        return WriteSettingTo(path, key, value, stamp);
    } catch (const std::bad_alloc&) {
        LogFailure("cannot write", path, ENOMEM);
        if (stamp)
            *stamp = FileStamp{};
        return false;
    }
}

}  // namespace

std::string ReadSetting(std::string_view key)
{
    const std::string keys[] = {std::string(key)};
    return std::move(ReadValues(keys).front());
}

bool WriteSetting(std::string_view key, std::string_view value, FileStamp* stamp)
{
    return WriteNewValue(key, {value}, stamp);
}

bool WriteSettingFrom(std::string_view key, const ValueFor& valueFor, FileStamp* stamp)
{
    return WriteNewValue(key, {{}, &valueFor}, stamp);
}

std::vector<std::string> ReadSettings(std::span<const std::string> keys, FileStamp* stamp)
{
    return ReadValues(keys, stamp);
}

std::int32_t HighestNamedFolder()
{
    const std::string& path = SettingsPath();
    if (path.empty())
        return -1;
    try {
        std::string& file = FileBytes();
        if (int error = 0; !ReadWholeFileInto(path, file, error)) {
            if (!IsMissing(error))
                LogFailure("cannot read", path, error);
            return -1;
        }
        const SettingsText text(path, file);
        std::int32_t highest = -1;
        IniForEachKey(text.text(), kSettingsSection, [&](std::string_view key, std::string_view) {
            // A name key is the prefix and a folder index as IntegerToText
            // writes it; anything else only looks like one.
            const std::string_view prefix = key.substr(0, kFolderNameKeyPrefix.size());
            if (key.size() <= prefix.size() || !IniNamesEqual(prefix, kFolderNameKeyPrefix))
                return true;
            const std::string_view number = key.substr(kFolderNameKeyPrefix.size());
            const std::int32_t index = TextToInteger(number);
            if (index > highest && IntegerToText(index) == number)
                highest = index;
            return true;
        });
        return highest;
    } catch (const std::bad_alloc&) {
        LogFailure("cannot read", path, ENOMEM);
        return -1;
    }
}

std::int32_t ReadSettingNumber(std::string_view key)
{
    return TextToInteger(ReadSetting(key));
}

bool WriteSettingNumber(std::string_view key, std::int32_t value, FileStamp* stamp)
{
    return WriteSetting(key, IntegerToText(value), stamp);
}

}  // namespace storage

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

// The INI layout of the settings file, on a file's bytes, read and written
// the way the Windows profile functions do it on code-page-936 text:
// - CR LF, LF and CR each end a line;
// - "[name]" opens a section (blanks inside the brackets trimmed, a missing
//   ']' ends the name at the line's end, text after ']' ignored; the ']' is
//   looked for character by character, so the second byte of a double-byte
//   character is never taken for it);
// - "key=value" is a key line, both sides trimmed of blanks (space, tab,
//   vertical tab), later '=' belonging to the value; a value in matching
//   quotes loses them, and ends at a zero byte;
// - a line starting with ';' is a comment;
// - names match case-insensitively in the ASCII letters only;
// - the first matching section, and in it the first matching key, win.

// Compares section or key names as the profile functions do.
bool IniNamesEqual(std::string_view a, std::string_view b);
// A name with its ASCII letters folded, so that names equal by
// IniNamesEqual fold to the same bytes.
std::string IniFoldName(std::string_view name);

// Calls visit for each key line of the first section named section, in file
// order, until visit gives false.
void IniForEachKey(std::string_view file, std::string_view section,
                   const std::function<bool(std::string_view key, std::string_view value)>& visit);

// The value of key in section, or nothing when the section or key is missing.
std::optional<std::string> IniGetValue(std::string_view file, std::string_view section,
                                       std::string_view key);

// A change of a file's text: the bytes from begin up to end replaced by
// text. Both places lie where a line, or a line's line end, begins, or at
// the end of the file.
struct IniEdit
{
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

// The change that sets key in section to value; every byte the change does
// not need stays as it was. An existing key's line is rewritten in place
// (a last line without a line end gets CR LF), a new key goes after its
// section's last non-blank line, a missing section is appended at the end.
// A value is cut at its first line break.
IniEdit IniSetValueEdit(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value);
// The file's bytes with that change made.
std::string IniSetValue(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value);

// A settings file that Windows Notepad saved as "Unicode": UTF-16LE after
// the byte-order mark FF FE. The Windows profile functions read such a file
// as Unicode and edit it in place as Unicode, converting names and values
// from and to the program's code page. Here its lines are read as
// code-page-936 text, and a change of that text goes back into the file as
// UTF-16LE; every other byte of the file stays.
class IniUtf16File
{
public:
    // Whether the file's bytes begin with the UTF-16LE byte-order mark.
    static bool Is(std::string_view file);

    explicit IniUtf16File(std::string_view file);

    // False when the system cannot convert the text: the file can then be
    // neither read nor changed.
    bool ok() const { return m_ok; }
    // The file as code-page-936 text, line ends as they are in the file.
    const std::string& text() const { return m_text; }
    // The change of the file's bytes that makes a change of its text;
    // nothing when the new text cannot be converted.
    std::optional<IniEdit> FileEdit(const IniEdit& edit) const;
    // The file with a change of its text made; nothing when the new text
    // cannot be converted.
    std::optional<std::string> Apply(std::string_view file, const IniEdit& edit) const;

private:
    // Where a place in the text lies in the file.
    std::size_t FileOffset(std::size_t textOffset) const;

    bool m_ok = false;
    std::string m_text;
    // Text offset and file offset of the start of every line, of every line
    // end, and of the end.
    std::vector<std::pair<std::size_t, std::size_t>> m_places;
};

}  // namespace storage

#include "storage/ini.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "storage/codepage.h"

namespace storage {

namespace {

unsigned char FoldAsciiCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The blanks that the profile functions trim around names and values.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// One line of the file. CR LF, LF and CR each end a line.
struct Line
{
    std::size_t begin = 0;    // first byte of the line
    std::size_t end = 0;      // one past its last byte, before the line end
    std::size_t next = 0;     // first byte of the following line
    std::string_view text;    // [begin, end)
};

class LineReader
{
public:
    explicit LineReader(std::string_view file) : m_file(file) {}

    bool next(Line& line)
    {
        if (m_pos >= m_file.size())
            return false;
        line.begin = m_pos;
        std::size_t i = std::min(Next('\r', m_nextCr), Next('\n', m_nextLf));
        line.end = i;
        if (i < m_file.size()) {
            if (m_file[i] == '\r' && i + 1 < m_file.size() && m_file[i + 1] == '\n')
                ++i;
            ++i;
        }
        line.next = i;
        line.text = m_file.substr(line.begin, line.end - line.begin);
        m_pos = i;
        return true;
    }

private:
    static constexpr std::size_t kNotLooked = static_cast<std::size_t>(-1);

    // Where the next c lies at or after the current place, or the end. A
    // file of a gigabyte is searched at the speed of memchr, and each byte
    // once for each of the two line-end characters: where one was found
    // stays known until the lines have passed it.
    std::size_t Next(char c, std::size_t& known) const
    {
        if (known != kNotLooked && known >= m_pos)
            return known;
        const void* hit = std::memchr(m_file.data() + m_pos, c, m_file.size() - m_pos);
        known = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - m_file.data()) : m_file.size();
        return known;
    }

    std::string_view m_file;
    std::size_t m_pos = 0;
    std::size_t m_nextCr = kNotLooked;
    std::size_t m_nextLf = kNotLooked;
};

enum class LineKind { Blank, Section, Key, Other };

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    std::string_view name;   // section name or key, trimmed
    std::string_view value;  // key lines: the value, trimmed and unquoted
};

ParsedLine Parse(std::string_view text)
{
    ParsedLine parsed;
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty()) {
        parsed.kind = LineKind::Blank;
        return parsed;
    }
    if (trimmed.front() == '[') {
        std::string_view name = trimmed.substr(1);
        // The second byte of a double-byte character may be 0x5D, which is
        // no ']'.
        for (std::size_t i = 0; i < name.size(); i += CharacterLength(name, i)) {
            if (name[i] == ']') {
                name = name.substr(0, i);
                break;
            }
        }
        parsed.kind = LineKind::Section;
        parsed.name = Trim(name);
        return parsed;
    }
    if (trimmed.front() == ';')
        return parsed;  // a comment
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(text.substr(0, equals));
    std::string_view value = text.substr(equals + 1);
    if (const auto zero = value.find('\0'); zero != std::string_view::npos)
        value = value.substr(0, zero);
    value = Trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    parsed.value = value;
    return parsed;
}

}  // namespace

bool IniNamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (IsLeadByte(x)) {
            // A double-byte character matches only itself; its second byte
            // may look like a letter but is never folded.
            if (x != y || (i + 1 < a.size() && a[i + 1] != b[i + 1]))
                return false;
            ++i;
            continue;
        }
        if (x != y && FoldAsciiCase(x) != FoldAsciiCase(y))
            return false;
    }
    return true;
}

std::string IniFoldName(std::string_view name)
{
    std::string folded(name);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        if (IsLeadByte(c))
            ++i;  // skip the second byte of a double-byte character
        else
            folded[i] = static_cast<char>(FoldAsciiCase(c));
    }
    return folded;
}

void IniForEachKey(std::string_view file, std::string_view section,
                   const std::function<bool(std::string_view key, std::string_view value)>& visit)
{
    LineReader reader(file);
    Line line;
    bool inSection = false;
    while (reader.next(line)) {
        const ParsedLine parsed = Parse(line.text);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                return;  // only the first section of that name counts
            inSection = IniNamesEqual(parsed.name, section);
        } else if (inSection && parsed.kind == LineKind::Key) {
            if (!visit(parsed.name, parsed.value))
                return;
        }
    }
}

std::optional<std::string> IniGetValue(std::string_view file, std::string_view section,
                                       std::string_view key)
{
    std::optional<std::string> result;
    IniForEachKey(file, section, [&](std::string_view name, std::string_view value) {
        if (!IniNamesEqual(name, key))
            return true;
        result.emplace(value);
        return false;
    });
    return result;
}

IniEdit IniSetValueEdit(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value)
{
    // A value is one line: whatever follows a line break could only be read
    // back as lines of its own, keys or sections included.
    if (const auto cut = value.find_first_of(std::string_view("\r\n\0", 3)); cut != std::string_view::npos)
        value = value.substr(0, cut);

    std::string keyLine(key);
    keyLine += '=';
    keyLine += value;
    keyLine += "\r\n";

    LineReader reader(file);
    Line line;
    bool inSection = false;
    bool sectionFound = false;
    Line lastNonBlank;  // in the section, its header included
    while (reader.next(line)) {
        const ParsedLine parsed = Parse(line.text);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break;
            inSection = IniNamesEqual(parsed.name, section);
            if (inSection) {
                sectionFound = true;
                lastNonBlank = line;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (parsed.kind == LineKind::Key && IniNamesEqual(parsed.name, key)) {
            // Overwrite: the key as spelled in the file, '=', the new value,
            // and the line's own line end; a last line that had none gets
            // CR LF, as the profile functions end every line they write.
            IniEdit edit{line.begin, line.end, std::string(parsed.name)};
            edit.text += '=';
            edit.text.append(value);
            if (line.next == line.end)
                edit.text += "\r\n";
            return edit;
        }
        if (parsed.kind != LineKind::Blank)
            lastNonBlank = line;
    }

    if (sectionFound) {
        // The new key goes right after the section's last non-blank line.
        IniEdit edit{lastNonBlank.next, lastNonBlank.next, {}};
        if (lastNonBlank.next == lastNonBlank.end)
            edit.text += "\r\n";  // that line ended the file without a line end
        edit.text += keyLine;
        return edit;
    }

    IniEdit edit{file.size(), file.size(), {}};
    if (!file.empty() && file.back() != '\n' && file.back() != '\r')
        edit.text += "\r\n";
    edit.text += '[';
    edit.text.append(section);
    edit.text += "]\r\n";
    edit.text += keyLine;
    return edit;
}

std::string IniSetValue(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value)
{
    const IniEdit edit = IniSetValueEdit(file, section, key, value);
    std::string result;
    result.reserve(file.size() - (edit.end - edit.begin) + edit.text.size());
    result.append(file.substr(0, edit.begin));
    result.append(edit.text);
    result.append(file.substr(edit.end));
    return result;
}

namespace {

constexpr std::string_view kUtf16LeByteOrderMark{"\xFF\xFE", 2};

// The line end that starts at file[at] in UTF-16LE: its length in bytes and
// its text, or 0 where none starts.
std::size_t Utf16LineEnd(std::string_view file, std::size_t at, std::size_t end, std::string_view& text)
{
    const auto unitAt = [&](std::size_t i) -> char16_t {
        return i + 1 < end ? static_cast<char16_t>(static_cast<unsigned char>(file[i]) |
                                                   static_cast<unsigned char>(file[i + 1]) << 8)
                           : char16_t{0xFFFF};
    };
    if (unitAt(at) == u'\r') {
        if (unitAt(at + 2) == u'\n') {
            text = "\r\n";
            return 4;
        }
        text = "\r";
        return 2;
    }
    if (unitAt(at) == u'\n') {
        text = "\n";
        return 2;
    }
    return 0;
}

}  // namespace

bool IniUtf16File::Is(std::string_view file)
{
    return file.substr(0, kUtf16LeByteOrderMark.size()) == kUtf16LeByteOrderMark;
}

IniUtf16File::IniUtf16File(std::string_view file)
{
    if (!Is(file))
        return;
    // The units after the byte-order mark; an odd last byte is none and
    // stays where it is.
    const std::size_t begin = kUtf16LeByteOrderMark.size();
    const std::size_t end = begin + ((file.size() - begin) & ~std::size_t{1});
    std::optional<std::string> text = Utf16LeToCodePage936(file.substr(begin, end - begin));
    if (!text)
        return;
    m_text = std::move(*text);

    // CR and LF are single bytes in the text, and no other character gives
    // those bytes: the lines of the text are those of the file, one by one.
    std::size_t t = 0;
    std::size_t f = begin;
    for (;;) {
        m_places.emplace_back(t, f);
        while (t < m_text.size() && m_text[t] != '\r' && m_text[t] != '\n')
            ++t;
        std::string_view lineEnd;
        std::size_t lineEndSize = 0;
        while (f < end && (lineEndSize = Utf16LineEnd(file, f, end, lineEnd)) == 0)
            f += 2;
        m_places.emplace_back(t, f);
        if (t >= m_text.size() || f >= end)
            break;
        t += lineEnd.size();
        f += lineEndSize;
        if (t >= m_text.size() || f >= end) {
            m_places.emplace_back(t, f);
            break;
        }
    }
    m_ok = true;
}

std::size_t IniUtf16File::FileOffset(std::size_t textOffset) const
{
    // An edit begins and ends only where a line or a line end begins, or at
    // the end; each of these places is listed.
    const auto place = std::lower_bound(m_places.begin(), m_places.end(),
                                        std::pair<std::size_t, std::size_t>(textOffset, 0));
    return place == m_places.end() ? m_places.back().second : place->second;
}

std::optional<IniEdit> IniUtf16File::FileEdit(const IniEdit& edit) const
{
    if (!m_ok)
        return std::nullopt;
    std::optional<std::string> text = CodePage936ToUtf16Le(edit.text);
    if (!text)
        return std::nullopt;
    return IniEdit{FileOffset(edit.begin), FileOffset(edit.end), std::move(*text)};
}

std::optional<std::string> IniUtf16File::Apply(std::string_view file, const IniEdit& edit) const
{
    const std::optional<IniEdit> change = FileEdit(edit);
    if (!change)
        return std::nullopt;
    std::string result;
    result.reserve(file.size() - (change->end - change->begin) + change->text.size());
    result.append(file.substr(0, change->begin));
    result.append(change->text);
    result.append(file.substr(change->end));
    return result;
}

}  // namespace storage

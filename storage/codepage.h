#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace storage {

// Stored text steps as code page 936 does: a byte from 0x81 to 0xFE leads a
// double-byte character and takes the byte after it along, whatever that
// byte is; every other byte is a character of its own, 0x80 (the euro
// sign) and 0xFF included. So the byte after any byte that is no lead byte
// always starts a character.
inline constexpr bool IsLeadByte(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

// Length of the character that starts at text[i]: two bytes for a lead
// byte with a byte after it, else one.
inline std::size_t CharacterLength(std::string_view text, std::size_t i)
{
    return IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// Crossings between UTF-16LE (a settings file that Windows Notepad saved as
// "Unicode") and code-page-936 text, as the rest of the program encodes
// text: the euro sign is the single byte 0x80, and every other character is
// GB18030, which is code page 936 for every GBK character and holds the rest
// of Unicode too. The codes that the editions of GB18030 map differently
// cross as the rest of the program reads and writes them (gb18030.h), the
// same with every C library. What has no counterpart (half of a surrogate pair alone,
// bytes that are no character) becomes U+FFFD, the replacement character.
// Nothing when the system cannot convert GB18030 at all.

// UTF-16LE code units, without a byte-order mark; an odd last byte is no
// unit and is left out.
std::optional<std::string> Utf16LeToCodePage936(std::string_view utf16le);
std::optional<std::string> CodePage936ToUtf16Le(std::string_view text);

}  // namespace storage

#pragma once

#include <cstddef>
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

}  // namespace storage

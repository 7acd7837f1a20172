#pragma once

#include <cstddef>
#include <string_view>

namespace storage {

// The codes that the editions of GB18030 map differently, and what this
// program makes of them, the same on every system whatever the converter
// under it follows: Qt's (ICU, for what shows and what is typed) and the C
// library's (iconv, for settings files kept as UTF-16).
//
// Eighteen characters that Unicode did not have when GB18030 was first
// made: ten vertical punctuation forms and eight components of characters.
// Code page 936 and the 2005 edition of GB18030 keep them at their two-byte
// codes as private-use characters (which Windows' Chinese faces draw as
// these characters), and the 2005 edition gives the Unicode characters
// four-byte codes. The 2022 edition, the standard in force, maps the
// two-byte codes to the Unicode characters. ICU follows the 2005 edition up
// to version 72 (Debian 12) and the 2022 one from 73; the C library the
// 2022 one from glibc 2.38 (Debian 13), and before that neither quite.
//
// Here each two-byte code is the Unicode character, as by the 2022 edition;
// so is the four-byte code that the 2005 edition wrote for it; and the
// character, as itself or as the private-use character of code page 936, is
// written with the two-byte code, the bytes that Windows reads as it.
struct Gb18030Moved
{
    std::string_view code;
    char16_t character;
    char16_t privateUse;
    std::string_view code2005;
};
inline constexpr Gb18030Moved kGb18030Moved[] = {
    {"\xA6\xD9", u'\uFE10', u'\uE78D', "\x84\x31\x82\x36"}, {"\xA6\xDA", u'\uFE12', u'\uE78E', "\x84\x31\x82\x38"},
    {"\xA6\xDB", u'\uFE11', u'\uE78F', "\x84\x31\x82\x37"}, {"\xA6\xDC", u'\uFE13', u'\uE790', "\x84\x31\x82\x39"},
    {"\xA6\xDD", u'\uFE14', u'\uE791', "\x84\x31\x83\x30"}, {"\xA6\xDE", u'\uFE15', u'\uE792', "\x84\x31\x83\x31"},
    {"\xA6\xDF", u'\uFE16', u'\uE793', "\x84\x31\x83\x32"}, {"\xA6\xEC", u'\uFE17', u'\uE794', "\x84\x31\x83\x33"},
    {"\xA6\xED", u'\uFE18', u'\uE795', "\x84\x31\x83\x34"}, {"\xA6\xF3", u'\uFE19', u'\uE796', "\x84\x31\x83\x35"},
    {"\xFE\x59", u'\u9FB4', u'\uE81E', "\x82\x35\x90\x37"}, {"\xFE\x61", u'\u9FB5', u'\uE826', "\x82\x35\x90\x38"},
    {"\xFE\x66", u'\u9FB6', u'\uE82B', "\x82\x35\x90\x39"}, {"\xFE\x67", u'\u9FB7', u'\uE82C', "\x82\x35\x91\x30"},
    {"\xFE\x6D", u'\u9FB8', u'\uE832', "\x82\x35\x91\x31"}, {"\xFE\x7E", u'\u9FB9', u'\uE843', "\x82\x35\x91\x32"},
    {"\xFE\x90", u'\u9FBA', u'\uE854', "\x82\x35\x91\x33"}, {"\xFE\xA0", u'\u9FBB', u'\uE864', "\x82\x35\x91\x34"},
};

// A user-defined code: U+E5E5 in both editions and in code page 936. ICU 73
// and later read it as U+3000, the ideographic space, which is written
// back as A1 A1; here it keeps its character, and the character its code.
inline constexpr std::string_view kGb18030UserDefinedCode = "\xA3\xA0";
inline constexpr char16_t kGb18030UserDefinedCharacter = u'\uE5E5';

// Length of the character that starts at bytes[i], as GB18030 steps: four
// bytes for a four-byte code (a lead byte, a digit, a lead byte, a digit),
// else as code page 936 steps: two for a lead byte with a byte after it,
// one for any other byte.
constexpr std::size_t Gb18030CharacterLength(std::string_view bytes, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const auto lead = [](unsigned char b) { return b >= 0x81 && b <= 0xFE; };
    const auto digit = [](unsigned char b) { return b >= 0x30 && b <= 0x39; };
    if (!lead(at(0)) || i + 1 >= bytes.size())
        return 1;
    if (i + 3 < bytes.size() && digit(at(1)) && lead(at(2)) && digit(at(3)))
        return 4;
    return 2;
}

// The character that this program reads one character's code as, where it
// decides rather than the converter: a moved code, two-byte or the 2005
// edition's four-byte one, or the user-defined code; else 0.
constexpr char16_t Gb18030OwnCharacter(std::string_view code)
{
    const auto lead = static_cast<unsigned char>(code.empty() ? 0 : code[0]);
    if (lead != 0x82 && lead != 0x84 && lead != 0xA3 && lead != 0xA6 && lead != 0xFE)
        return 0;
    if (code == kGb18030UserDefinedCode)
        return kGb18030UserDefinedCharacter;
    for (const Gb18030Moved& moved : kGb18030Moved) {
        if (code == moved.code || code == moved.code2005)
            return moved.character;
    }
    return 0;
}

// The code that this program writes c with, where it decides rather than
// the converter: a moved character, as itself or as the private-use
// character, or the user-defined character; else nothing.
constexpr std::string_view Gb18030OwnCode(char16_t c)
{
    if (c == kGb18030UserDefinedCharacter)
        return kGb18030UserDefinedCode;
    if (c < 0x9FB4 || (c > 0x9FBB && c < 0xE78D) || (c > 0xE864 && c < 0xFE10) || c > 0xFE19)
        return {};
    for (const Gb18030Moved& moved : kGb18030Moved) {
        if (c == moved.character || c == moved.privateUse)
            return moved.code;
    }
    return {};
}

}  // namespace storage

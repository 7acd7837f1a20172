#include "ui/codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

namespace ui {

namespace {

constexpr char16_t kEuroSign = u'\u20AC';

// Eighteen characters that Unicode did not have when GB18030 was first
// made: ten vertical punctuation forms and eight components of characters.
// Code page 936 and the 2005 edition of GB18030 keep them at their two-byte
// codes as private-use characters (which Windows' Chinese faces draw as
// these characters), and the 2005 edition gives the Unicode characters
// four-byte codes. The 2022 edition, the standard in force, maps the
// two-byte codes to the Unicode characters. The system's converter follows
// one edition or the other with its version (ICU 72, Debian 12's, the 2005
// one; ICU 73 and later the 2022 one), so the program maps these itself,
// the same way everywhere: each two-byte code shows as the Unicode
// character, as by the 2022 edition; so does the four-byte code that the
// 2005 edition wrote for it; and the character, typed or pasted either as
// itself or as the private-use character of code page 936, is written with
// the two-byte code, the bytes that Windows reads as it.
struct Moved
{
    std::string_view code;
    char16_t character;
    char16_t privateUse;
    std::string_view code2005;
};
constexpr Moved kMoved[] = {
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
constexpr std::string_view kUserDefinedCode = "\xA3\xA0";
constexpr char16_t kUserDefinedCharacter = u'\uE5E5';

// Length of the character that starts at bytes[i], as GB18030 steps: one
// byte below 0x80 or for 0x80 and 0xFF, four bytes for a lead byte followed
// by a digit, else two.
std::size_t CharacterLength(std::string_view bytes, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x81 || lead == 0xFF || i + 1 >= bytes.size())
        return 1;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second >= 0x30 && second <= 0x39 && i + 3 < bytes.size())
        return 4;
    return 2;
}

// The character decoded here rather than by the system's converter, or 0:
// the euro sign for a lone byte 0x80, as code page 936 has it, and the
// codes above.
char16_t OwnDecoding(std::string_view character)
{
    const auto lead = static_cast<unsigned char>(character[0]);
    if (lead == 0x80)
        return kEuroSign;
    if (lead != 0x82 && lead != 0x84 && lead != 0xA3 && lead != 0xA6 && lead != 0xFE)
        return 0;
    if (character == kUserDefinedCode)
        return kUserDefinedCharacter;
    for (const Moved& moved : kMoved) {
        if (character == moved.code || character == moved.code2005)
            return moved.character;
    }
    return 0;
}

// The bytes encoded here rather than by the system's converter, or none:
// the single byte 0x80 for the euro sign, as code page 936 has it (GB18030
// would give A2 E3, which code page 936 reads as another character), and
// the characters above.
std::string_view OwnEncoding(char16_t c)
{
    if (c == kEuroSign)
        return "\x80";
    if (c == kUserDefinedCharacter)
        return kUserDefinedCode;
    if (c < 0x9FB4 || (c > 0x9FBB && c < 0xE78D) || (c > 0xE864 && c < 0xFE10) || c > 0xFE19)
        return {};
    for (const Moved& moved : kMoved) {
        if (c == moved.character || c == moved.privateUse)
            return moved.code;
    }
    return {};
}

void AppendDecoded(QString& out, std::string_view bytes)
{
    if (bytes.empty())
        return;
    QStringDecoder decoder("GB18030");
    out += decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

QString DecodeText(std::string_view bytes)
{
    QString out;
    std::size_t piece = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = CharacterLength(bytes, i);
        if (const char16_t own = OwnDecoding(bytes.substr(i, length))) {
            if (piece == 0)
                out.reserve(static_cast<qsizetype>(bytes.size()));
            AppendDecoded(out, bytes.substr(piece, i - piece));
            out += QChar(own);
            piece = i + length;
        }
        i += length;
    }
    // Most texts go to the decoder in one piece.
    AppendDecoded(out, bytes.substr(piece));
    return out;
}

std::string EncodeText(QStringView text)
{
    // A text never holds a zero byte: an entry file ends at its first one.
    // GB18030 gives a zero byte for U+0000 alone, which pasted text can
    // bring along; it is dropped. Half of a surrogate pair without its other
    // half is no character and has no bytes: the encoder would put the
    // control byte 0x1A in its place, or at the very end nothing at all. It
    // becomes the replacement character, which shows where it was.
    const auto unstorable = [&text](qsizetype i) {
        const QChar c = text[i];
        if (c.isHighSurrogate())
            return i + 1 == text.size() || !text[i + 1].isLowSurrogate();
        if (c.isLowSurrogate())
            return i == 0 || !text[i - 1].isHighSurrogate();
        return c.unicode() == 0;
    };
    qsizetype first = 0;
    while (first < text.size() && !unstorable(first))
        ++first;
    QString storable;
    if (first < text.size()) {
        storable.reserve(text.size());
        storable += text.first(first);
        for (qsizetype i = first; i < text.size(); ++i) {
            if (!unstorable(i))
                storable += text[i];
            else if (text[i].unicode() != 0)
                storable += QChar(QChar::ReplacementCharacter);
        }
        text = storable;
    }
    QStringEncoder encoder("GB18030");
    std::string out;
    const auto append = [&](QStringView piece) {
        if (piece.isEmpty())
            return;
        const QByteArray bytes = encoder.encode(piece);
        out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
    qsizetype piece = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const std::string_view own = OwnEncoding(text[i].unicode());
        if (own.empty())
            continue;
        append(text.sliced(piece, i - piece));
        out += own;
        piece = i + 1;
    }
    append(text.sliced(piece));
    return out;
}

}  // namespace ui

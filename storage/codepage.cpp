#include "storage/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "storage/gb18030.h"

namespace storage {

namespace {

constexpr char16_t kEuroSign = u'\u20AC';
constexpr std::string_view kReplacementUtf16Le{"\xFD\xFF", 2};
constexpr std::string_view kReplacementGb18030{"\x84\x31\xA4\x37", 4};

// One direction of conversion through the C library's iconv.
class Conversion
{
public:
    Conversion(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Conversion()
    {
        if (ok())
            ::iconv_close(m_cd);
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Appends in, converted, to out. Where the input holds something that
    // is no character, replacement goes in its place and skip(rest) bytes
    // of the rest are passed over.
    template <typename Skip>
    void Run(std::string_view in, std::string& out, std::string_view replacement, Skip&& skip)
    {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = ::iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (result != static_cast<std::size_t>(-1) || error == E2BIG)
                continue;
            // EILSEQ, or EINVAL for a character cut off by the end.
            out.append(replacement);
            const std::size_t passed =
                error == EINVAL ? inLeft : std::clamp<std::size_t>(skip(std::string_view(inPtr, inLeft)), 1, inLeft);
            inPtr += passed;
            inLeft -= passed;
        }
    }

private:
    iconv_t m_cd;
};

// Six codes that both editions of GB18030, and code page 936, keep as
// private-use characters. The C library before glibc 2.38 reads them as
// characters beyond the Basic Multilingual Plane instead, and writes those
// characters with these codes rather than their own four-byte ones; here
// each is read and written as both editions have it, the same with every C
// library, and as Qt shows it.
struct KeptPrivate
{
    std::string_view code;
    char16_t privateUse;
    char32_t character;
    std::string_view characterCode;
};
constexpr KeptPrivate kKeptPrivate[] = {
    {"\xFE\x51", u'\uE816', U'\U00020087', "\x95\x32\x90\x31"},
    {"\xFE\x52", u'\uE817', U'\U00020089', "\x95\x32\x90\x33"},
    {"\xFE\x53", u'\uE818', U'\U000200CC', "\x95\x32\x97\x30"},
    {"\xFE\x6C", u'\uE831', U'\U000215D7', "\x95\x36\xB9\x37"},
    {"\xFE\x76", u'\uE83B', U'\U0002298F', "\x96\x30\xBA\x35"},
    {"\xFE\x91", u'\uE855', U'\U000241FE', "\x96\x35\xB6\x30"},
};

char16_t UnitAt(std::string_view utf16le, std::size_t i)
{
    return static_cast<char16_t>(static_cast<unsigned char>(utf16le[i]) |
                                 static_cast<unsigned char>(utf16le[i + 1]) << 8);
}

// The code written here rather than by the C library for the character
// whose units start at utf16le[i], with how many units it takes; or
// nothing. The euro sign is the single byte 0x80, as code page 936 has it
// (GB18030 would give A2 E3, which code page 936 reads as another
// character); the codes that the editions of GB18030 map differently are
// written as the rest of the program writes them (storage/gb18030.h).
std::string_view OwnCode(std::string_view utf16le, std::size_t i, std::size_t& units)
{
    units = 1;
    const char16_t unit = UnitAt(utf16le, i);
    if (unit == kEuroSign)
        return "\x80";
    if (const std::string_view code = Gb18030OwnCode(unit); !code.empty())
        return code;
    if (unit >= 0xE816 && unit <= 0xE855) {
        for (const KeptPrivate& kept : kKeptPrivate) {
            if (unit == kept.privateUse)
                return kept.code;
        }
    }
    if ((unit & 0xFC00) == 0xD800 && i + 3 < utf16le.size()) {
        const char16_t low = UnitAt(utf16le, i + 2);
        if ((low & 0xFC00) != 0xDC00)
            return {};
        const char32_t character = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00);
        for (const KeptPrivate& kept : kKeptPrivate) {
            if (character == kept.character) {
                units = 2;
                return kept.characterCode;
            }
        }
    }
    return {};
}

// The character read here rather than by the C library for one character's
// code, or 0: the euro sign for a lone byte 0x80, the codes that the
// editions map differently, and the six above.
char16_t OwnCharacter(std::string_view code)
{
    if (static_cast<unsigned char>(code[0]) == 0x80)
        return kEuroSign;
    if (const char16_t character = Gb18030OwnCharacter(code))
        return character;
    if (static_cast<unsigned char>(code[0]) == 0xFE) {
        for (const KeptPrivate& kept : kKeptPrivate) {
            if (code == kept.code)
                return kept.privateUse;
        }
    }
    return 0;
}

}  // namespace

std::optional<std::string> Utf16LeToCodePage936(std::string_view utf16le)
{
    Conversion conversion("GB18030", "UTF-16LE");
    if (!conversion.ok())
        return std::nullopt;
    utf16le = utf16le.substr(0, utf16le.size() & ~std::size_t{1});
    const auto oneUnit = [](std::string_view) { return std::size_t{2}; };
    std::string out;
    out.reserve(utf16le.size());
    std::size_t piece = 0;
    for (std::size_t i = 0; i < utf16le.size(); i += 2) {
        std::size_t units = 1;
        const std::string_view own = OwnCode(utf16le, i, units);
        if (own.empty())
            continue;
        conversion.Run(utf16le.substr(piece, i - piece), out, kReplacementGb18030, oneUnit);
        out += own;
        i += 2 * (units - 1);
        piece = i + 2;
    }
    conversion.Run(utf16le.substr(piece), out, kReplacementGb18030, oneUnit);
    return out;
}

std::optional<std::string> CodePage936ToUtf16Le(std::string_view text)
{
    Conversion conversion("UTF-16LE", "GB18030");
    if (!conversion.ok())
        return std::nullopt;
    const auto oneCharacter = [](std::string_view rest) { return CharacterLength(rest, 0); };
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t piece = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Gb18030CharacterLength(text, i);
        const char16_t own = OwnCharacter(text.substr(i, length));
        i += length;
        if (own == 0)
            continue;
        conversion.Run(text.substr(piece, i - length - piece), out, kReplacementUtf16Le, oneCharacter);
        out += static_cast<char>(own & 0xFF);
        out += static_cast<char>(own >> 8);
        piece = i;
    }
    conversion.Run(text.substr(piece), out, kReplacementUtf16Le, oneCharacter);
    return out;
}

}  // namespace storage

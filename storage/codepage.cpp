#include "storage/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace storage {

namespace {

constexpr std::string_view kEuroUtf16Le{"\xAC\x20", 2};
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
        if (utf16le.substr(i, 2) != kEuroUtf16Le)
            continue;
        conversion.Run(utf16le.substr(piece, i - piece), out, kReplacementGb18030, oneUnit);
        out += '\x80';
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
        if (static_cast<unsigned char>(text[i]) != 0x80) {
            i += CharacterLength(text, i);
            continue;
        }
        conversion.Run(text.substr(piece, i - piece), out, kReplacementUtf16Le, oneCharacter);
        out.append(kEuroUtf16Le);
        piece = ++i;
    }
    conversion.Run(text.substr(piece), out, kReplacementUtf16Le, oneCharacter);
    return out;
}

}  // namespace storage

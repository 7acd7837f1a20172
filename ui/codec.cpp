#include "ui/codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <cstring>

#include "storage/gb18030.h"

namespace ui {

namespace {

constexpr char16_t kEuroSign = u'\u20AC';

// The character decoded here rather than by the system's converter, or 0:
// the euro sign for a lone byte 0x80, as code page 936 has it, and the
// codes that the editions of GB18030 map differently (storage/gb18030.h).
char16_t OwnDecoding(std::string_view character)
{
    if (static_cast<unsigned char>(character[0]) == 0x80)
        return kEuroSign;
    return storage::Gb18030OwnCharacter(character);
}

// The bytes encoded here rather than by the system's converter, or none:
// the single byte 0x80 for the euro sign, as code page 936 has it (GB18030
// would give A2 E3, which code page 936 reads as another character), and
// the characters that the editions of GB18030 map differently.
std::string_view OwnEncoding(char16_t c)
{
    if (c == kEuroSign)
        return "\x80";
    return storage::Gb18030OwnCode(c);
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
        const std::size_t length = storage::Gb18030CharacterLength(bytes, i);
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

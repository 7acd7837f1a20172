#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/codec.h"

namespace {

struct DecodeCase
{
    const char* name;
    std::string bytes;
    QString shown;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(Decode, ShowsTheBytesAsCodePage936Does)
{
    EXPECT_EQ(ui::DecodeText(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", QString()},
        DecodeCase{"Ascii", "Hello, 42\r\n", QStringLiteral("Hello, 42\r\n")},
        DecodeCase{"Gbk", "\xB3\xA3\xD3\xC3", QStringLiteral("常用")},
        // 0x80 alone is the euro sign in code page 936.
        DecodeCase{"LoneEuro", "\x80", QStringLiteral("€")},
        DecodeCase{"EuroAmongText", "a\x80" "b\xB3\xA3\x80", QStringLiteral("a€b常€")},
        // As the second byte of a pair it is part of that character.
        DecodeCase{"EuroByteAsTrailByte", "\x81\x80", QStringLiteral("亐")},
        // A four-byte GB18030 sequence: an emoji typed on another system.
        DecodeCase{"FourByteSequence", "\x94\x39\xFC\x36", QStringLiteral("😀")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encode, GivesCodePage936BytesForGbkAndKeepsTheRestOfUnicode)
{
    EXPECT_EQ(ui::EncodeText(QStringLiteral("常用 ok")), "\xB3\xA3\xD3\xC3 ok");
    // The euro sign is code page 936's single byte 0x80, not GB18030's A2 E3.
    EXPECT_EQ(ui::EncodeText(QStringLiteral("€5 常€€")), "\x80" "5 \xB3\xA3\x80\x80");
    for (const QString& text : {QStringLiteral("😀 表情"), QStringLiteral("€5"),
                                QStringLiteral("ä ß ☃ \u00A0")}) {
        EXPECT_EQ(ui::DecodeText(ui::EncodeText(text)), text) << text.toStdString();
    }
}

// The codes that the 2005 and 2022 editions of GB18030 map differently show
// by the 2022 edition on every system, whichever edition its converter
// follows: the two-byte code as the Unicode character, and so the four-byte
// code that the 2005 edition wrote for it. The character, typed as itself or
// pasted as the private-use character that code page 936 gives the code,
// is written with the two-byte code, as Windows writes it. The
// user-defined A3 A0 keeps U+E5E5, as both editions and code page 936 have
// it. The same alone and among other text.
TEST(Codec, TheCodesTheEditionsOfGb18030MapDifferentlyShowByThe2022Edition)
{
    const struct
    {
        std::string code;
        char16_t character;
        std::vector<std::string> readAlike;  // other codes shown as the character
        std::vector<char16_t> writtenAlike;  // other characters written with the code
    } table[] = {
        {"\xA6\xD9", u'\uFE10', {"\x84\x31\x82\x36"}, {u'\uE78D'}},
        {"\xA6\xDA", u'\uFE12', {"\x84\x31\x82\x38"}, {u'\uE78E'}},
        {"\xA6\xDB", u'\uFE11', {"\x84\x31\x82\x37"}, {u'\uE78F'}},
        {"\xA6\xDC", u'\uFE13', {"\x84\x31\x82\x39"}, {u'\uE790'}},
        {"\xA6\xDD", u'\uFE14', {"\x84\x31\x83\x30"}, {u'\uE791'}},
        {"\xA6\xDE", u'\uFE15', {"\x84\x31\x83\x31"}, {u'\uE792'}},
        {"\xA6\xDF", u'\uFE16', {"\x84\x31\x83\x32"}, {u'\uE793'}},
        {"\xA6\xEC", u'\uFE17', {"\x84\x31\x83\x33"}, {u'\uE794'}},
        {"\xA6\xED", u'\uFE18', {"\x84\x31\x83\x34"}, {u'\uE795'}},
        {"\xA6\xF3", u'\uFE19', {"\x84\x31\x83\x35"}, {u'\uE796'}},
        {"\xFE\x59", u'\u9FB4', {"\x82\x35\x90\x37"}, {u'\uE81E'}},
        {"\xFE\x61", u'\u9FB5', {"\x82\x35\x90\x38"}, {u'\uE826'}},
        {"\xFE\x66", u'\u9FB6', {"\x82\x35\x90\x39"}, {u'\uE82B'}},
        {"\xFE\x67", u'\u9FB7', {"\x82\x35\x91\x30"}, {u'\uE82C'}},
        {"\xFE\x6D", u'\u9FB8', {"\x82\x35\x91\x31"}, {u'\uE832'}},
        {"\xFE\x7E", u'\u9FB9', {"\x82\x35\x91\x32"}, {u'\uE843'}},
        {"\xFE\x90", u'\u9FBA', {"\x82\x35\x91\x33"}, {u'\uE854'}},
        {"\xFE\xA0", u'\u9FBB', {"\x82\x35\x91\x34"}, {u'\uE864'}},
        {"\xA3\xA0", u'\uE5E5', {}, {}},
        // Beside them, what both editions agree on.
        {"\xA1\xA1", u'\u3000', {}, {}},
        {"\xA6\xD8", u'\u03C9', {}, {}},
        {"\xA6\xE0", u'\uFE35', {}, {}},
        {"\xFE\x50", u'\u2E81', {}, {}},
        {"\xFE\x51", u'\uE816', {}, {}},
        {"\x84\x31\x82\x35", u'\uFE0F', {}, {}},
        {"\x84\x31\x83\x36", u'\uFE1A', {}, {}},
    };
    const auto among = [](const std::string& code) { return "a\xB3\xA3" + code + "\x80" + code + "\x94\x39\xFC\x36"; };
    const auto amongShown = [](char16_t c) {
        return QStringLiteral("a常") + QChar(c) + QStringLiteral("€") + QChar(c) + QStringLiteral("😀");
    };
    for (const auto& row : table) {
        SCOPED_TRACE(QString::number(row.character, 16).toStdString());
        for (const std::string& code : row.readAlike) {
            EXPECT_EQ(ui::DecodeText(code), QChar(row.character));
            EXPECT_EQ(ui::DecodeText(among(code)), amongShown(row.character));
        }
        for (const char16_t c : row.writtenAlike) {
            EXPECT_EQ(ui::EncodeText(QString(QChar(c))), row.code);
            EXPECT_EQ(ui::EncodeText(amongShown(c)), among(row.code));
        }
        EXPECT_EQ(ui::DecodeText(row.code), QChar(row.character));
        EXPECT_EQ(ui::EncodeText(QString(QChar(row.character))), row.code);
        EXPECT_EQ(ui::DecodeText(among(row.code)), amongShown(row.character));
        EXPECT_EQ(ui::EncodeText(amongShown(row.character)), among(row.code));
    }
}

// What no byte text can hold: a zero character is dropped, half a surrogate
// pair alone becomes U+FFFD, wherever it stands; a whole pair is kept.
TEST(Encode, TextWithoutBytesOfItsOwnShowsAgainAsTheReplacementCharacter)
{
    using namespace std::string_literals;
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"a\0b"s, u"ab"},
        {u"a\xD800" u"b", u"a\uFFFDb"},
        {u"a\xDC00" u"b", u"a\uFFFDb"},
        {u"ab\xD83D", u"ab\uFFFD"},
        {u"\xDE00" u"a", u"\uFFFDa"},
        {u"\xD83D\xD83D\xDE00\xDE00", u"\uFFFD\U0001F600\uFFFD"},
        {u"\0\xD800\0"s, u"\uFFFD"},
    };
    for (const auto& [typed, shown] : cases) {
        const std::string stored = ui::EncodeText(QString::fromStdU16String(typed));
        EXPECT_EQ(stored.find('\0'), std::string::npos);
        EXPECT_EQ(ui::DecodeText(stored), QString::fromStdU16String(shown))
            << QString::fromStdU16String(typed).toStdString();
    }
}

}  // namespace

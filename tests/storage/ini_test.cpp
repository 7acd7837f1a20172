/*
 * Checks storage::IniGetValue and storage::IniSetValue against tables of cases, each row naming
 * the rule it shows so a failure prints which rule broke. Read rows give a file text, a section
 * and a key, and the value expected, or none. Write rows give the file before and after one set. A
 * last test chains writes and reads each one back, so the two functions must agree on how keys and
 * sections match.
 */
#include "storage/ini.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

struct ReadCase
{
    // Streamed into each failing EXPECT, so the message names the row.
    const char* rule;
    std::string file;
    std::string key;
    // std::nullopt means the key or section was not found; an empty string is a found, empty
    // value.
    std::optional<std::string> expected;
    // Nearly every row uses "S"; rows about odd header bytes name their own section.
    std::string section = "S";
};

// Section "S" unless a case names another; each case shows one rule of the
// reader.
TEST(IniGetValue, ReadsLikeTheProfileFunctions)
{
    // Rows holding a zero byte use the s suffix, so the std::string keeps the bytes after the zero
    // instead of stopping at it.
    const ReadCase cases[] = {
        {"CR LF, LF and CR end lines; the last needs none", "[S]\rA=1\nB=2\r\nC=3", "C", "3"},
        {"CR alone ends a line", "[S]\rA=1\nB=2\r\nC=3", "A", "1"},
        {"blanks inside brackets trimmed, text after ] ignored", "  [ S ] tail\r\nk=v", "k", "v"},
        {"a missing ] ends the name at the line's end", "[S\r\nk=v", "k", "v"},
        {"key and value trimmed, later = belong to the value", "[S]\r\n \tk \t= \ta=b \t\r\n", "k", "a=b"},
        {"a vertical tab is a blank too", "[\vS\v]\r\n\vk\v=\v v\v \r\n", "k", "v"},
        {"a line without = is no key", "[S]\r\nk\r\nk=2", "k", "2"},
        {"; starts a comment", "[S]\r\n ;k=1\r\nk=2", "k", "2"},
        {"# starts no comment", "[S]\r\n#k=1", "#k", "1"},
        {"ASCII letters match in any case", "[s]\r\nKEY=1", "key", "1"},
        {"a double-byte character's second byte is not folded", "[S]\r\n\xD7\x41=1", "\xD7\x61", std::nullopt},
        {"double-byte names match exactly", "[S]\r\n\xD7\xD3\xBC\xD0=1", "\xD7\xD3\xBC\xD0", "1"},
        {"0x80 and 0xFF lead no pair: the letter after them folds", "[S]\r\n\x80K\xFFK=1", "\x80k\xFFk", "1"},
        {"a second byte 0x5D is no ]", "[A\x81]B]\r\nk=1", "k", "1", "A\x81]B"},
        {"whole key names only", "[S]\r\nkey1=1", "key", std::nullopt},
        {"whole section names only", "[SS]\r\nk=1", "k", std::nullopt},
        {"lines before the first header belong to no section", "k=0\r\n[S]\r\nk=1", "k", "1"},
        {"no section, no value", "k=0", "k", std::nullopt},
        {"the first key wins", "[S]\r\nk=1\r\nk=2", "k", "1"},
        {"only the first section of the name counts", "[S]\r\na=1\r\n[S]\r\nk=3", "k", std::nullopt},
        {"double quotes are taken off", "[S]\r\nk= \" v \" ", "k", " v "},
        {"single quotes are taken off", "[S]\r\nk='v'", "k", "v"},
        {"unmatched quotes stay", "[S]\r\nk=\"v'", "k", "\"v'"},
        {"a lone quote stays", "[S]\r\nk=\"", "k", "\""},
        {"two quotes give empty", "[S]\r\nk=\"\"", "k", ""},
        {"key= is empty, not missing", "[S]\r\nk=", "k", ""},
        {"a value ends at a zero byte", "[S]\r\nk=ab\0cd\r\nz=1"s, "k", "ab"},
        {"invalid bytes elsewhere do no harm", "[S]\r\n\x80\xFF=\xFE\r\nk=1", "k", "1"},
    };
    // EXPECT rather than ASSERT, so every row runs even after one fails.
    for (const auto& c : cases)
        EXPECT_EQ(storage::IniGetValue(c.file, c.section, c.key), c.expected) << c.rule;
}

struct WriteCase
{
    const char* rule;
    std::string before;
    std::string key;
    std::string value;
    // The whole file text IniSetValue must return, compared byte for byte, line ends included.
    std::string after;
    std::string section = "S";
};

TEST(IniSetValue, EditsInPlaceLikeTheProfileFunctions)
{
    // Existing lines keep their own line ends, while every line the writer adds ends in CR LF.
    const WriteCase cases[] = {
        {"an empty file gets the section", "", "k", "v", "[S]\r\nk=v\r\n"},
        {"an existing key is rewritten as spelled, its line end and all else kept",
         "; c\n[S]\n  KEY = old \nz=1\n", "key", "new", "; c\n[S]\nKEY=new\nz=1\n"},
        {"a new key follows the section's last non-blank line",
         "[S]\r\na=1\r\n\r\n[T]\r\n", "b", "2", "[S]\r\na=1\r\nb=2\r\n\r\n[T]\r\n"},
        {"a comment counts as non-blank", "[S]\r\na=1\r\n; note\r\n\r\n", "b", "2",
         "[S]\r\na=1\r\n; note\r\nb=2\r\n\r\n"},
        {"a last line without line end gets CR LF first", "[S]\r\na=1", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
        {"a last line without line end overwritten gets CR LF", "[S]\r\nk=1", "k", "2", "[S]\r\nk=2\r\n"},
        // Read by bytes, the header would name "A\x81", and every write would
        // add another section.
        {"a header with a second byte 0x5D is found", "[A\x81]]\r\nk=1\r\n", "k", "2", "[A\x81]]\r\nk=2\r\n",
         "A\x81]"},
        {"a section of its header alone", "[S]", "b", "2", "[S]\r\nb=2\r\n"},
        {"a missing section is appended with no blank line", "[T]\r\nx=1\r\n", "b", "2",
         "[T]\r\nx=1\r\n[S]\r\nb=2\r\n"},
        {"appending after a last line without line end", "[T]\nx=1", "b", "2", "[T]\nx=1\r\n[S]\r\nb=2\r\n"},
        {"an empty value leaves key=", "[S]\r\nk=1\r\n", "k", "", "[S]\r\nk=\r\n"},
        {"the first of duplicate keys and sections is overwritten",
         "[S]\r\nk=1\r\nk=2\r\n[S]\r\nk=3\r\n", "k", "9", "[S]\r\nk=9\r\nk=2\r\n[S]\r\nk=3\r\n"},
        {"invalid GBK and zero bytes elsewhere stay",
         "[T]\r\nq=\x80\xFF\0z\r\n[S]\r\na=1\r\n"s, "a", "2", "[T]\r\nq=\x80\xFF\0z\r\n[S]\r\na=2\r\n"s},
        {"the value is written exactly, blanks and quotes included", "[S]\r\n", "k", " \"x\" ",
         "[S]\r\nk= \"x\" \r\n"},
        {"a line break ends the value", "[S]\r\n", "k", "a\r\n[X]\r\nk=b", "[S]\r\nk=a\r\n"},
        {"lines before the header are not the section", "k=0\r\n[S]\r\n", "k", "1", "k=0\r\n[S]\r\nk=1\r\n"},
    };
    // IniSetValue returns the new text and leaves c.before as it was, so each row starts from its
    // own file.
    for (const auto& c : cases)
        EXPECT_EQ(storage::IniSetValue(c.before, c.section, c.key, c.value), c.after) << c.rule;
}

TEST(IniSetValue, WhatIsWrittenReadsBack)
{
    // A comment and another section come first; the end of the test checks both survive the writes
    // to "S".
    std::string file = "; kept\n[Other]\nk=x\n";
    // "K" after "k" must rewrite that key, not add one, and the first key comes twice, so its
    // second write overwrites. The "0" is a separate literal because "\xFB0" would read as one hex
    // escape.
    const std::pair<std::string, std::string> writes[] = {
        {"\xD7\xD3\xBC\xD0\xCA\xFD", "3"}, {"k", "1"}, {"\xD7\xD3\xBC\xD0\xC3\xFB" "0", "\xC4\xDA"},
        {"K", "2"}, {"\xD7\xD3\xBC\xD0\xCA\xFD", "4"},
    };
    for (const auto& [key, value] : writes) {
        // Each write starts from the previous result, so later writes must find what earlier ones
        // added.
        file = storage::IniSetValue(file, "S", key, value);
        EXPECT_EQ(storage::IniGetValue(file, "S", key), value) << key;
    }
    EXPECT_EQ(storage::IniGetValue(file, "Other", "k"), "x");
    // rfind with position 0 equals 0 only when the file still begins with the original text, so
    // the section "S" was appended after it.
    EXPECT_EQ(file.rfind("; kept\n[Other]\nk=x\n", 0), 0u);
}

}  // namespace

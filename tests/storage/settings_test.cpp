#include "storage/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "storage/numbers.h"

#include "storage/paths.h"
#include "storage/stamp.h"
#include "support/data_home.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace {

using namespace testing_support::texts;

// Text as UTF-16LE bytes, as Windows keeps it.
std::string Utf16(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

const std::string kUtf16Mark = "\xFF\xFE";

class SettingsTest : public ::testing::Test
{
protected:
    testing_support::TempDir home;
    testing_support::DataHome dataHome{home.path()};
    std::string settings = storage::SettingsPath();
};

TEST_F(SettingsTest, FirstWriteCreatesTheFileWithItsSection)
{
    EXPECT_EQ(storage::ReadSetting(kCount), "");
    EXPECT_EQ(storage::ReadSettingNumber(kCount), 0);
    ASSERT_TRUE(storage::WriteSettingNumber(kCount, 2));
    EXPECT_EQ(testing_support::ReadBytes(settings), "[" + kSection + "]\r\n" + kCount + "=2\r\n");
    EXPECT_EQ(storage::ReadSettingNumber(kCount), 2);

    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 700));
    ASSERT_TRUE(storage::WriteSettingNumber(kHeight, 400));
    ASSERT_TRUE(storage::WriteSetting(storage::FolderNameKey(10), ""));
    EXPECT_EQ(testing_support::ReadBytes(settings), "[" + kSection + "]\r\n" + kCount + "=2\r\n" + kWidth +
                                                    "=700\r\n" + kHeight + "=400\r\n" +
                                                    "\xD7\xD3\xBC\xD0\xC3\xFB" "10=\r\n");
}

TEST_F(SettingsTest, EachReadSeesTheFileAsItIsNow)
{
    testing_support::WriteBytes(settings, "[" + kSection + "]\r\n" + kCount + "=3\r\n");
    EXPECT_EQ(storage::ReadSettingNumber(kCount), 3);
    // Another copy of the program, or the user, changes the file: same size,
    // other bytes.
    testing_support::WriteBytes(settings, "[" + kSection + "]\r\n" + kCount + "=4\r\n");
    EXPECT_EQ(storage::ReadSettingNumber(kCount), 4);
    std::filesystem::remove(settings);
    EXPECT_EQ(storage::ReadSetting(kCount), "");
}

TEST_F(SettingsTest, LongValuesReadBackCut)
{
    const std::string name(12000, 'n');
    ASSERT_TRUE(storage::WriteSetting(storage::FolderNameKey(0), name));
    EXPECT_EQ(storage::ReadSetting(storage::FolderNameKey(0)), name.substr(0, storage::kMaxSettingLength));
}

TEST_F(SettingsTest, AWriteThatChangesNothingLeavesTheFileAlone)
{
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 800));
    struct stat before {};
    ASSERT_EQ(::stat(settings.c_str(), &before), 0);
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 800));
    struct stat after {};
    ASSERT_EQ(::stat(settings.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // a replace would bring a new inode
}

// Writes that change nothing are remembered, but only for the file's bytes
// as they were: a file changed behind the program's back is written again.
TEST_F(SettingsTest, AWriteThatChangedNothingBeforeStillWritesAChangedFile)
{
    const std::string section = "[" + kSection + "]\r\n";
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 800));
    ASSERT_TRUE(storage::WriteSettingNumber(kHeight, 600));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 800));
        ASSERT_TRUE(storage::WriteSettingNumber(kHeight, 600));
    }
    // Same size, other bytes.
    testing_support::WriteBytes(settings, section + kWidth + "=900\r\n" + kHeight + "=600\r\n");
    ASSERT_TRUE(storage::WriteSettingNumber(kHeight, 600));
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 800));
    EXPECT_EQ(testing_support::ReadBytes(settings), section + kWidth + "=800\r\n" + kHeight + "=600\r\n");
    // A key spelled otherwise in the file is still the same key.
    testing_support::WriteBytes(settings, section + kWidth + " = 800\r\n" + kHeight + "=600\r\n");
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 800));
    EXPECT_EQ(testing_support::ReadBytes(settings), section + kWidth + "=800\r\n" + kHeight + "=600\r\n");
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 801));
    EXPECT_EQ(storage::ReadSettingNumber(kWidth), 801);
}

// A settings file that Windows Notepad saved as "Unicode" (UTF-16LE with a
// byte-order mark) is read as Windows reads it and edited in place as
// UTF-16: names and values cross as code-page-936 text, the euro sign as
// 0x80. Lines the change does not touch stay byte for byte, characters
// beyond GBK and half a surrogate pair among them; a last line without a
// line end that gets a new value gets CR LF.
TEST_F(SettingsTest, AUnicodeFileIsReadAndEditedAsUtf16)
{
    const std::u16string comment = u"; \u624B\u6539 \U0001F600 \xD800\r\n";
    testing_support::WriteBytes(settings, kUtf16Mark + Utf16(comment) +
                                              Utf16(u"[启动窗口]\r\n子夹数=2\r\n子夹名0 = 常用\r\n"
                                                    u"子夹名1=\u20AC 5\n窗口宽度=800"));
    EXPECT_EQ(storage::ReadSettingNumber(kCount), 2);
    EXPECT_EQ(storage::ReadSetting(Name(0)), kCommon);
    EXPECT_EQ(storage::ReadSetting(Name(1)), "\x80 5");
    EXPECT_EQ(storage::ReadSettingNumber(kWidth), 800);
    EXPECT_EQ(storage::HighestNamedFolder(), 1);

    ASSERT_TRUE(storage::WriteSetting(Name(0), kAfterSale + "\x80"));
    ASSERT_TRUE(storage::WriteSettingNumber(kWidth, 900));
    ASSERT_TRUE(storage::WriteSettingNumber(kHeight, 700));
    EXPECT_EQ(testing_support::ReadBytes(settings),
              kUtf16Mark + Utf16(comment) +
                  Utf16(u"[启动窗口]\r\n子夹数=2\r\n子夹名0=售后\u20AC\r\n子夹名1=\u20AC 5\n"
                        u"窗口宽度=900\r\n窗口高度=700\r\n"));
    EXPECT_EQ(storage::ReadSetting(Name(0)), kAfterSale + "\x80");
    EXPECT_EQ(storage::ReadSettingNumber(kHeight), 700);

    // A file of the byte-order mark alone gets its section in UTF-16 too.
    testing_support::WriteBytes(settings, kUtf16Mark);
    ASSERT_TRUE(storage::WriteSettingNumber(kCount, 1));
    EXPECT_EQ(testing_support::ReadBytes(settings), kUtf16Mark + Utf16(u"[启动窗口]\r\n子夹数=1\r\n"));
}

// Folder names in a UTF-16 file cross as the window shows and takes them,
// whichever edition of GB18030 the C library follows (glibc 2.36 on Debian
// 12, 2.41 on Debian 13): the codes that the 2005 and 2022 editions map
// differently are the 2022 edition's characters, read from the character or
// from code page 936's private-use one, and written as the character, from
// the two-byte code or the 2005 edition's four-byte one; A3 A0 is U+E5E5;
// FE 51 and its kind stay private-use characters, as both editions and
// Windows have them, and the characters beyond the Basic Multilingual Plane
// that older C libraries gave those codes keep their own four-byte codes.
TEST_F(SettingsTest, AUnicodeFileHoldsTheSameNamesWhateverTheCLibrary)
{
    const struct
    {
        std::u16string inFile;
        std::string read;
    } reads[] = {
        {u"\uFE10", "\xA6\xD9"},           {u"\uE78D", "\xA6\xD9"},
        {u"\uFE19", "\xA6\xF3"},           {u"\uE796", "\xA6\xF3"},
        {u"\u9FB4", "\xFE\x59"},           {u"\uE81E", "\xFE\x59"},
        {u"\u9FBB", "\xFE\xA0"},           {u"\uE864", "\xFE\xA0"},
        {u"\uE5E5", "\xA3\xA0"},           {u"\u3000", "\xA1\xA1"},
        {u"\uE816", "\xFE\x51"},           {u"\U00020087", "\x95\x32\x90\x31"},
        {u"\uE855", "\xFE\x91"},           {u"\U000241FE", "\x96\x35\xB6\x30"},
        {u"\u20AC\uFE10\u20AC", "\x80\xA6\xD9\x80"},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(testing::PrintToString(c.read));
        testing_support::WriteBytes(settings, kUtf16Mark + Utf16(u"[启动窗口]\r\n子夹名0=售") + Utf16(c.inFile) +
                                                  Utf16(u"后\r\n"));
        EXPECT_EQ(storage::ReadSetting(Name(0)), "\xCA\xDB" + c.read + "\xBA\xF3");
    }

    const struct
    {
        std::string name;
        std::u16string written;
    } writes[] = {
        {"\xA6\xD9", u"\uFE10"},           {"\x84\x31\x82\x36", u"\uFE10"},
        {"\xA6\xF3", u"\uFE19"},           {"\x84\x31\x83\x35", u"\uFE19"},
        {"\xFE\x59", u"\u9FB4"},           {"\x82\x35\x90\x37", u"\u9FB4"},
        {"\xFE\xA0", u"\u9FBB"},           {"\x82\x35\x91\x34", u"\u9FBB"},
        {"\xA3\xA0", u"\uE5E5"},           {"\xFE\x51", u"\uE816"},
        {"\x95\x32\x90\x31", u"\U00020087"}, {"\xFE\x91", u"\uE855"},
        {"\x81\x30\x82\x35\x90\x37\x81\x30", u"\u008F\U00012274"},  // no 2005 code across two others
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        testing_support::WriteBytes(settings, kUtf16Mark + Utf16(u"[启动窗口]\r\n子夹名0=\r\n"));
        ASSERT_TRUE(storage::WriteSetting(Name(0), "\xCA\xDB" + c.name + "\xBA\xF3"));
        EXPECT_EQ(testing_support::ReadBytes(settings),
                  kUtf16Mark + Utf16(u"[启动窗口]\r\n子夹名0=售") + Utf16(c.written) + Utf16(u"后\r\n"));
    }
}

// A value made from the one stored, as ReadSetting gives it, read from the
// very bytes the write edits: in a missing file, a missing key, a plain
// and a UTF-16 file.
TEST_F(SettingsTest, AValueMadeFromTheStoredOne)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> before;
        std::string seen;
        std::string after;
    };
    const std::string count3 = "[" + kSection + "]\r\n" + kCount + "= 3 \r\n";
    const Case cases[] = {
        {"no file", std::nullopt, "", "[" + kSection + "]\r\n" + kCount + "=1\r\n"},
        {"no key", "[" + kSection + "]\r\n" + kWidth + "=800\r\n", "",
         "[" + kSection + "]\r\n" + kWidth + "=800\r\n" + kCount + "=1\r\n"},
        {"a value", count3, "3", "[" + kSection + "]\r\n" + kCount + "=4\r\n"},
        {"UTF-16", kUtf16Mark + Utf16(u"[启动窗口]\r\n子夹数=3\r\n"), "3",
         kUtf16Mark + Utf16(u"[启动窗口]\r\n子夹数=4\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings);
        if (c.before)
            testing_support::WriteBytes(settings, *c.before);
        std::string seen = "not called";
        storage::FileStamp stamp;
        ASSERT_TRUE(storage::WriteSettingFrom(
            kCount,
            [&](std::string_view stored) {
                seen = stored;
                return std::to_string(storage::TextToInteger(stored) + 1);
            },
            &stamp));
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(testing_support::ReadBytes(settings), c.after);
        EXPECT_FALSE(storage::ChangedSince(settings, stamp));
    }
}

// What the settings file was when it was read or written, to tell later
// whether another writer changed it.
TEST_F(SettingsTest, ReadsAndWritesGiveTheStampOfTheFile)
{
    storage::FileStamp written, unchanged, read;
    ASSERT_TRUE(storage::WriteSettingNumber(kCount, 2, &written));
    // A write that finds the value there already gives the file as read.
    ASSERT_TRUE(storage::WriteSetting(kCount, "2", &unchanged));
    const std::string keys[] = {kCount};
    EXPECT_EQ(storage::ReadSettings(keys, &read), std::vector<std::string>{"2"});
    for (storage::FileStamp* stamp : {&written, &unchanged, &read})
        EXPECT_FALSE(storage::ChangedSince(settings, *stamp));

    testing_support::WriteBytes(settings, "[" + kSection + "]\r\n" + kCount + "=3\r\n");
    for (storage::FileStamp* stamp : {&written, &unchanged, &read})
        EXPECT_TRUE(storage::ChangedSince(settings, *stamp));
}

TEST_F(SettingsTest, AnUnreadableFileIsNotReplaced)
{
    std::filesystem::create_directory(settings);
    EXPECT_EQ(storage::ReadSetting(kCount), "");
    EXPECT_FALSE(storage::WriteSettingNumber(kCount, 2));
    EXPECT_TRUE(std::filesystem::is_directory(settings));
}

TEST_F(SettingsTest, WithoutTheDataDirectoryNothingIsWritten)
{
    std::filesystem::remove_all(storage::DataPath());
    EXPECT_FALSE(storage::WriteSettingNumber(kCount, 2));
    EXPECT_FALSE(std::filesystem::exists(storage::DataPath()));
    EXPECT_EQ(storage::ReadSettingNumber(kCount), 0);
}

TEST(SettingsWithoutPaths, TouchNoFile)
{
    storage::ReleasePaths();
    EXPECT_EQ(storage::SettingsPath(), "");
    EXPECT_EQ(storage::ReadSetting(std::string(storage::kFolderCountKey)), "");
    EXPECT_FALSE(storage::WriteSetting(std::string(storage::kFolderCountKey), "1"));
}

}  // namespace

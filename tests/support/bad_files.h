#pragma once

// Bad settings and entry files, as damage, hand edits and other programs
// leave them: the storage tests read and write them, the program tests
// start the program on them. Each says what start-up reads from it.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "storage/entries.h"
#include "storage/settings.h"
#include "support/texts.h"

namespace testing_support::bad_files {

inline const std::string kHeader = "[" + std::string(storage::kSettingsSection) + "]\r\n";

// Zero bytes end a value, and a megabyte of them is a line like any other:
// the count reads as 3 and folder 0's name as "\xC4\xDA".
inline std::string SettingsWithZeroBytes()
{
    return kHeader + texts::kCount + std::string("=3\0 9\r\n", 7) + std::string(1 << 20, '\0') + "\r\n" +
           texts::Name(0) + "=\xC4\xDA\r\n";
}

// 256 KB of bytes that are no GBK (lone lead bytes, bytes no character
// uses) mixed with the marks that make lines, sections and keys, before and
// after the program's section: the count reads as 2 (a full-width digit and
// a lone 0xFF) and folder 0's name as "\x80\xFF\xC4".
inline std::string SettingsOfInvalidGbk()
{
    std::mt19937 random(8);
    std::string junk;
    const char marks[] = {'\r', '\n', '[', ']', '=', ';', ' '};
    for (int i = 0; i < (256 << 10); ++i)
        junk += random() % 4 ? static_cast<char>(0x80 + random() % 0x80) : marks[random() % sizeof marks];
    return junk + "\r\n" + kHeader + texts::kCount + "=\xA3\xB2\xFF\r\n" + texts::Name(0) + "=\x80\xFF\xC4\r\n" + junk;
}

// A section name, a line without '=', and folder 0's and folder 3's names
// of a megabyte each: the count reads as 4, folder 0's name as the first
// kMaxSettingLength of its bytes.
inline std::string SettingsWithLinesOfAMegabyte()
{
    const std::string mb(1 << 20, 'x');
    return "[" + mb + "]\r\nk=v\r\n" + kHeader + texts::Name(0) + "=" + mb + "\r\n" + mb + "\r\n" + texts::kCount +
           "=4\r\n" + texts::Name(3) + "=" + mb + "\r\n";
}

// 100,000 sections before the program's own: the count reads as 5.
inline std::string SettingsAfterManySections()
{
    std::string file;
    for (int i = 0; i < 100000; ++i)
        file += "[s" + std::to_string(i) + "]\r\nk=v\r\n";
    return file + kHeader + texts::kCount + "=5\r\n";
}

// A lead byte at the very end has no second byte to pair with: two entries,
// "A" and "B\xC4".
inline const std::string kEntriesEndingInALoneLeadByte =
    "A" + std::string(storage::kEntrySeparator) + "B\xC4";

// A settings file with the count 3, folder 0's name kCommon, the names of
// folders 3 to folders + 2 (80 bytes each) and, last, the window size. False
// when it could not be written.
inline bool WriteSettingsWithManyNames(const std::string& path, std::size_t folders, const std::string& width,
                                       const std::string& height)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool written = true;
    const auto put = [&](const std::string& bytes) {
        written = written && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    };
    put(kHeader + texts::kCount + "=3\r\n" + texts::Name(0) + "=" + texts::kCommon + "\r\n");
    std::string block;
    for (std::size_t folder = 3; folder < folders + 3; ++folder) {
        block += texts::Name(static_cast<int>(folder)) + "=" + std::string(80, 'n') + "\r\n";
        if (block.size() > (1 << 20) || folder == folders + 2) {
            put(block);
            block.clear();
        }
    }
    put(texts::kWidth + "=" + width + "\r\n" + texts::kHeight + "=" + height + "\r\n");
    return std::fclose(out) == 0 && written;
}

// An entry file of nothing but `count` separators: as many empty entries.
// False when it could not be written.
inline bool WriteSeparators(const std::string& path, std::size_t count)
{
    constexpr std::size_t kPerBlock = 100'000;
    std::string block;
    for (std::size_t i = 0; i < kPerBlock; ++i)
        block += storage::kEntrySeparator;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool written = true;
    for (std::size_t done = 0; done < count && written; done += kPerBlock)
        written = std::fwrite(block.data(), 1, block.size(), out) == block.size();
    return std::fclose(out) == 0 && written;
}

// A file of `size` zero bytes, as a crash on some file systems leaves one;
// sparse, so that it costs no disk. False when the file system holds no
// such file; a file that cannot be made at all fails the test.
inline bool WriteSparseZeros(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << path;
        return false;
    }
    const bool made = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return made;
}

}  // namespace testing_support::bad_files

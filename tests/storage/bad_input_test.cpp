// No file content may crash storage or make it hang. Each case reads (and,
// for the settings file, writes) a bad file in a child process with a limit
// on its time, and the memory it held at most is checked against a bound.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "storage/entries.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "support/bad_files.h"
#include "support/bounded_run.h"
#include "support/data_home.h"
#include "support/rows.h"
#include "support/sanitizer_allowance.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace {

using namespace testing_support::texts;

using testing_support::kMemoryExtra;
using testing_support::kMemoryFactor;
using testing_support::kTimeFactor;

const std::string S(storage::kEntrySeparator);

namespace bad_files = testing_support::bad_files;

// What a child finds wrong, said on standard error; its exit code.
class Findings
{
public:
    template <typename A, typename B>
    void expectEqual(const A& actual, const B& expected, const char* what)
    {
        if (actual == expected)
            return;
        std::fprintf(stderr, "wrong: %s\n", what);
        m_failed = true;
    }
    int exitCode() const { return m_failed ? 1 : 0; }

private:
    bool m_failed = false;
};

struct BadInputCase
{
    const char* name;
    double seconds;    // time limit
    double megabytes;  // bound on the memory held
};

class BadInput : public ::testing::Test
{
protected:
    void run(const BadInputCase& c, const std::function<void(Findings&)>& body)
    {
        const testing_support::BoundedRun result = testing_support::RunBounded(
            [&] {
                Findings findings;
                body(findings);
                return findings.exitCode();
            },
            c.seconds * kTimeFactor);
        EXPECT_TRUE(result.finished) << c.name << ": stopped after " << result.seconds << " s";
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_LT(result.peakMegabytes, c.megabytes * kMemoryFactor + kMemoryExtra) << c.name;
        std::printf("%-40s %8.3f s %8.0f MB\n", c.name, result.seconds, result.peakMegabytes);
    }

    testing_support::TempDir home;
    testing_support::DataHome dataHome{home.path()};
};

// The reads that start-up makes, then a write and a read of what it wrote.
void StartUpReadsAndAWrite(Findings& f, std::int32_t count, const std::string& firstName)
{
    f.expectEqual(storage::ReadSetting(storage::FolderNameKey(0)), firstName, "first folder's name");
    f.expectEqual(storage::ReadSettingNumber(kCount), count, "folder count");
    for (int i = 1; i < 1000; ++i)
        storage::ReadSetting(storage::FolderNameKey(i));
    storage::ReadSettingNumber(kWidth);
    f.expectEqual(storage::WriteSettingNumber(kWidth, 812), true, "write");
    f.expectEqual(storage::ReadSettingNumber(kWidth), 812, "written value");
    f.expectEqual(storage::ReadSettingNumber(kCount), count, "folder count after the write");
}

TEST_F(BadInput, SettingsFiles)
{
    const std::string settings = storage::SettingsPath();

    testing_support::WriteBytes(settings, "");
    run({"settings: empty file", 5, 50}, [&](Findings& f) { StartUpReadsAndAWrite(f, 0, ""); });

    testing_support::WriteBytes(settings, bad_files::SettingsWithZeroBytes());
    run({"settings: zero bytes", 5, 50}, [&](Findings& f) { StartUpReadsAndAWrite(f, 3, "\xC4\xDA"); });

    testing_support::WriteBytes(settings, bad_files::SettingsOfInvalidGbk());
    run({"settings: invalid GBK", 5, 50}, [&](Findings& f) { StartUpReadsAndAWrite(f, 2, "\x80\xFF\xC4"); });

    testing_support::WriteBytes(settings, bad_files::SettingsWithLinesOfAMegabyte());
    run({"settings: lines of 1 MB", 10, 50},
        [&](Findings& f) { StartUpReadsAndAWrite(f, 4, std::string(storage::kMaxSettingLength, 'x')); });

    testing_support::WriteBytes(settings, bad_files::SettingsAfterManySections());
    run({"settings: 100,000 sections", 10, 50}, [&](Findings& f) { StartUpReadsAndAWrite(f, 5, ""); });
}

// A settings file of 256 MB: two and a half million name keys, and the
// window size last. The reads of start-up, a write that changes the width,
// and the writes of a window drag that change nothing hold the file's bytes
// once, and nothing else of its size: with room for that, and not for a
// copy more, nothing fails (the sanitizers' build reserves more address
// space than any limit would allow, and is only held to the bound).
TEST_F(BadInput, ALargeSettingsFile)
{
    constexpr std::size_t kFolders = 2'500'000;
    ASSERT_TRUE(bad_files::WriteSettingsWithManyNames(storage::SettingsPath(), kFolders, "700", "400"));
    struct stat st {};
    ASSERT_EQ(::stat(storage::SettingsPath().c_str(), &st), 0);
    const double megabytes = static_cast<double>(st.st_size) / (1 << 20);

    run({"settings: 256 MB", 60, megabytes * 1.25}, [&](Findings& f) {
#if !defined(__SANITIZE_ADDRESS__)
        const rlim_t room = static_cast<rlim_t>(testing_support::ReadMemoryStatus("VmSize")) * 1024 +
                            static_cast<rlim_t>(st.st_size) * 3 / 2 + (64 << 20);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        f.expectEqual(storage::ReadSetting(storage::FolderNameKey(0)), kCommon, "first folder's name");
        f.expectEqual(storage::ReadSettingNumber(kCount), 3, "folder count");
        f.expectEqual(storage::ReadSettingNumber(kWidth), 700, "width");
        f.expectEqual(storage::WriteSettingNumber(kWidth, 812), true, "write");
        for (int move = 0; move < 3; ++move) {
            f.expectEqual(storage::WriteSettingNumber(kWidth, 812), true, "unchanged width");
            f.expectEqual(storage::WriteSettingNumber(kHeight, 400), true, "unchanged height");
        }
        f.expectEqual(storage::ReadSettingNumber(kWidth), 812, "written value");
        f.expectEqual(storage::ReadSetting(storage::FolderNameKey(kFolders + 2)), std::string(80, 'n'),
                      "last folder's name");
    });
}

TEST_F(BadInput, EntryFiles)
{
    const std::string file = storage::EntryFilePath(0);

    testing_support::WriteBytes(file, "");
    run({"entries: empty file", 5, 50},
        [&](Findings& f) { f.expectEqual(testing_support::ReadEntries(0), std::vector<std::string>{}, "entries"); });

    ASSERT_TRUE(bad_files::WriteSparseZeros(file, 100 << 20));
    run({"entries: 100 MB of zero bytes", 10, 150},
        [&](Findings& f) { f.expectEqual(testing_support::ReadEntries(0), std::vector<std::string>{}, "entries"); });

    // A lead byte at the very end has no second byte to pair with.
    run({"entries: a lone lead byte at the end", 5, 50}, [&](Findings& f) {
        const std::pair<std::string, std::vector<std::string>> cases[] = {
            {bad_files::kEntriesEndingInALoneLeadByte, {"A", "B\xC4"}},
            {"\x80", {"\x80"}},
            {"A" + S + "\xFE", {"A", "\xFE"}},
        };
        for (const auto& [bytes, entries] : cases) {
            testing_support::WriteBytes(file, bytes);
            f.expectEqual(testing_support::ReadEntries(0), entries, "entries");
        }
    });
}

// 500 MB of separators are 50 million empty entries. Each is a view of 16
// bytes into the file's block, 800 MB in all, on top of the 500 MB read:
// about 1.3 GB at the peak.
TEST_F(BadInput, FiveHundredMegabytesOfSeparators)
{
    constexpr std::size_t kCount = 50'000'000;
    ASSERT_TRUE(bad_files::WriteSeparators(storage::EntryFilePath(0), kCount));
    run({"entries: 500 MB of separators", 60, 1500}, [&](Findings& f) {
        const storage::FolderFile file = storage::ReadEntryFile(0);
        const auto& entries = file.entries;
        f.expectEqual(entries.size(), kCount, "number of entries");
        f.expectEqual(std::all_of(entries.begin(), entries.end(), [](std::string_view e) { return e.empty(); }),
                      true, "all empty");
    });
}

// Sparse files larger than memory and swap together: asking for the memory
// to read them would stop the program. They read as unreadable, and the
// settings file, which a write edits, is then not written over.
TEST_F(BadInput, FilesLargerThanMemory)
{
    constexpr off_t kSize = off_t{4} << 40;  // 4 TiB
    for (const std::string& path : {storage::EntryFilePath(0), storage::SettingsPath()}) {
        if (!bad_files::WriteSparseZeros(path, kSize))
            GTEST_SKIP() << "this file system holds no sparse file of 4 TiB";
    }
    run({"files larger than memory", 5, 50}, [&](Findings& f) {
        f.expectEqual(testing_support::ReadEntries(0), std::vector<std::string>{}, "entries");
        f.expectEqual(storage::ReadSetting(kCount), "", "folder count");
        f.expectEqual(storage::WriteSettingNumber(kCount, 2), false, "settings write");
    });
    struct stat st {};
    ASSERT_EQ(::stat(storage::SettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
}

// A named pipe in a file's place gives nothing at once instead of waiting
// for a writer.
TEST_F(BadInput, NamedPipesAreNotWaitedFor)
{
    ASSERT_EQ(::mkfifo(storage::EntryFilePath(0).c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(storage::SettingsPath().c_str(), 0644), 0);
    run({"named pipes", 5, 50}, [&](Findings& f) {
        f.expectEqual(testing_support::ReadEntries(0), std::vector<std::string>{}, "entries");
        f.expectEqual(storage::ReadSetting(kCount), "", "folder count");
    });
}

}  // namespace

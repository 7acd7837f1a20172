// No file content may crash the program or make its start hang. Each case
// runs the real program on a bad settings file or entry file until it waits
// in its event loop, ends it with SIGTERM, and checks that it ended with
// exit code 0, within a time limit, with its memory under a bound over what
// a start on an empty data directory takes in the same run, and that it
// wrote over no file.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "support/bad_files.h"
#include "support/datadir.h"
#include "support/program_run.h"
#include "support/sanitizer_allowance.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::SettingsFile;

using testing_support::kMemoryExtra;
using testing_support::kMemoryFactor;
using testing_support::kTimeFactor;

const std::string kName0 = storage::FolderNameKey(0);

namespace bad_files = testing_support::bad_files;

struct BadFile
{
    const char* name;
    std::function<void(const DataDir&)> make;
    double seconds;     // time limit for the start, and again for the end
    double megabytes;   // bound on the peak memory over an empty start
    std::string said;   // all it writes on standard error
    // A limit on the program's address space, in bytes, or none.
    std::uint64_t addressSpace = 0;
};

// What tells that a file was not written over: a replacement is a new
// file, with a new inode.
struct FileMark
{
    ino_t inode;
    off_t size;
    long long modified;
    bool operator==(const FileMark&) const = default;
};

std::map<std::string, FileMark> Marks(const std::string& folder)
{
    std::map<std::string, FileMark> marks;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0)
            marks[entry.path().filename().string()] = {st.st_ino, st.st_size,
                                                       st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return marks;
}

// The values that start-up takes from the settings file.
std::vector<std::optional<std::string>> StartValues(const std::string& settings)
{
    return {storage::IniGetValue(settings, kSection, kCount), storage::IniGetValue(settings, kSection, kName0)};
}

class BadFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Prepare([](const DataDir&) {});
        floor = Run(10);
        Print("empty data directory (the floor)", floor);
    }

    // A data directory with nothing but what make writes.
    void Prepare(const std::function<void(const DataDir&)>& make)
    {
        std::filesystem::remove_all(data.Path());
        std::filesystem::create_directories(data.Path());
        make(data);
    }

    testing_support::ProgramRun Run(double seconds, std::uint64_t addressSpace = 0)
    {
        return testing_support::RunUntilStarted(
            TOVRIMO_EXECUTABLE,
            {"XDG_DATA_HOME=" + data.Home(), "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
             "QT_QPA_PLATFORM=offscreen"},
            seconds * kTimeFactor, addressSpace);
    }

    static void Print(const char* name, const testing_support::ProgramRun& run)
    {
        std::printf("%-40s %7.3f s to start %7.3f s processor %7.0f MB peak\n", name, run.startSeconds,
                    run.cpuSeconds, run.peakMegabytes);
    }

    void Check(const BadFile& c)
    {
        SCOPED_TRACE(c.name);
        const std::string settingsPath = data.Path() + "peizhi.ini";
        Prepare(c.make);
        const auto marks = Marks(data.Path());
        const auto values = StartValues(testing_support::ReadBytes(settingsPath));

        const testing_support::ProgramRun run = Run(c.seconds, c.addressSpace);
        Print(c.name, run);

        EXPECT_TRUE(run.started) << "not in its event loop after " << c.seconds * kTimeFactor << " s";
        EXPECT_TRUE(run.ended) << "did not end on SIGTERM";
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_LT(run.peakMegabytes,
                  floor.peakMegabytes + c.megabytes * kMemoryFactor + kMemoryExtra);
        EXPECT_EQ(run.errors, c.said);

        // A start writes no entry file, and leaves what it read of the
        // settings as it was. The data lock's file it may make is empty.
        auto marksAfter = Marks(data.Path());
        marksAfter.erase("peizhi.ini");
        if (const auto lock = marksAfter.find(std::string(storage::kDataLockName)); lock != marksAfter.end()) {
            EXPECT_EQ(lock->second.size, 0);
            marksAfter.erase(lock);
        }
        auto marksBefore = marks;
        marksBefore.erase("peizhi.ini");
        EXPECT_EQ(marksAfter, marksBefore);
        EXPECT_EQ(StartValues(testing_support::ReadBytes(settingsPath)), values);
    }

    DataDir data;
    QTemporaryDir runtime;
    testing_support::ProgramRun floor;
};

void WriteSettings(const DataDir& data, const std::string& bytes)
{
    data.Write("peizhi.ini", bytes);
}

TEST_F(BadFiles, SettingsFiles)
{
    const BadFile cases[] = {
        {"settings: empty file", [](const DataDir& d) { WriteSettings(d, ""); }, 10, 20, {}},
        {"settings: zero bytes", [](const DataDir& d) { WriteSettings(d, bad_files::SettingsWithZeroBytes()); },
         10, 30, {}},
        {"settings: invalid GBK", [](const DataDir& d) { WriteSettings(d, bad_files::SettingsOfInvalidGbk()); },
         10, 30, {}},
        {"settings: lines of 1 MB",
         [](const DataDir& d) { WriteSettings(d, bad_files::SettingsWithLinesOfAMegabyte()); }, 10, 50, {}},
        {"settings: 100,000 sections",
         [](const DataDir& d) { WriteSettings(d, bad_files::SettingsAfterManySections()); }, 10, 50, {}},
        // A window far beyond the screen would be drawn as gigabytes of
        // pixels; it is held to the screen.
        {"settings: a window of 40000 x 40000",
         [](const DataDir& d) { WriteSettings(d, SettingsFile({{kWidth, "40000"}, {kHeight, "40000"}})); }, 10, 30,
         {}},
        // The count at its highest, and a name at the last folder it
        // counts: as many folders as start-up restores at all.
        {"settings: 2147483647 folders",
         [](const DataDir& d) {
             WriteSettings(d, SettingsFile({{kCount, "2147483647"}, {storage::FolderNameKey(2147483646), "last"}}));
         },
         10, 80, "tovrimo: the settings file counts 2147483647 folders; restoring 100000\n"},
    };
    for (const BadFile& c : cases)
        Check(c);
}

TEST_F(BadFiles, EntryFiles)
{
    const BadFile cases[] = {
        {"entries: empty file", [](const DataDir& d) { d.Write("0.txt", ""); }, 10, 20, {}},
        {"entries: 100 MB of zero bytes",
         [](const DataDir& d) { ASSERT_TRUE(bad_files::WriteSparseZeros(d.Path() + "0.txt", 100 << 20)); }, 10,
         150, {}},
        {"entries: a lone lead byte at the end",
         [](const DataDir& d) { d.Write("0.txt", bad_files::kEntriesEndingInALoneLeadByte); }, 10, 20, {}},
    };
    for (const BadFile& c : cases)
        Check(c);
}

// A settings file of a gigabyte: ten million name keys, and the window size
// last, too small for the window, so that the start writes it twice. The
// program holds the file's bytes once, reads and writes it in time that
// grows with it alone, and starts within an address space of 3.5 GB (the
// sanitizers' build reserves far more, and runs without that limit).
TEST_F(BadFiles, AGigabyteSettingsFile)
{
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::uint64_t kAddressSpace = 0;
#else
    constexpr std::uint64_t kAddressSpace = std::uint64_t{3584} << 20;
#endif
    Check({"settings: 1 GB",
           [](const DataDir& d) {
               ASSERT_TRUE(bad_files::WriteSettingsWithManyNames(d.Path() + "peizhi.ini", 10'000'000, "100", "100"));
           },
           90, 1400, {}, kAddressSpace});
    // The window size went in.
    const std::string settings = testing_support::ReadBytes(data.Path() + "peizhi.ini");
    EXPECT_NE(storage::IniGetValue(settings, kSection, kWidth), "100");
    EXPECT_NE(storage::IniGetValue(settings, kSection, kHeight), "100");
}

// 500 MB of separators are 50 million empty entries. The program holds the
// file's bytes (500 MB), a view of 16 bytes per entry into them (800 MB),
// and the list's row bookkeeping of 8 bytes per row (400 MB).
TEST_F(BadFiles, FiveHundredMegabytesOfSeparators)
{
    Check({"entries: 500 MB of separators",
           [](const DataDir& d) { ASSERT_TRUE(bad_files::WriteSeparators(d.Path() + "0.txt", 50'000'000)); }, 60,
           1900, {}});
}

}  // namespace

// A file's stamp tells whether another writer changed the file since the
// program read or wrote it: by a stat where that can tell, by the bytes
// where a write within the same tick of the file system's clock could have
// left the same stat.

#include "storage/stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "storage/entries.h"
#include "storage/files.h"
#include "support/fs_refusals.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace {

using testing_support::ReadBytes;
using testing_support::WriteBytes;

timespec At(std::int64_t seconds, long nanoseconds)
{
    return timespec{static_cast<time_t>(seconds), nanoseconds};
}

struct stat ChangedAt(const timespec& ctime)
{
    struct stat st {};
    st.st_ctim = ctime;
    st.st_mtim = ctime;
    return st;
}

TEST(FileStamp, RacyWhileALaterWriteCouldLeaveTheSameStat)
{
    struct Case
    {
        const char* name;
        timespec ctime;
        bool clockIsOurs;
        timespec now;  // of the coarse clock, which stamps files
        bool racy;
    };
    const Case cases[] = {
        {"a second old", At(100, 500'123'456), true, At(101, 500'123'456), false},
        {"in the tick it was stamped in", At(100, 500'123'456), true, At(100, 500'123'456), true},
        {"the clock a tick on", At(100, 500'123'456), true, At(100, 504'123'456), false},
        {"the clock a nanosecond on", At(100, 500'123'456), true, At(100, 500'123'457), false},
        {"ahead of the clock", At(100, 500'123'456), true, At(99, 0), true},
        // Whole seconds (FAT, ext4 with small inodes): two seconds a step.
        {"whole seconds, 2 s old", At(100, 0), true, At(102, 0), false},
        {"whole seconds, 1.9 s old", At(100, 0), true, At(101, 900'000'000), true},
        // Hundredths (exFAT): the clock must have left the hundredth.
        {"hundredths, within the hundredth", At(100, 510'000'000), true, At(100, 519'999'999), true},
        {"hundredths, the next hundredth", At(100, 510'000'000), true, At(100, 520'000'000), false},
        // A server's clock may be anywhere: nothing but the bytes can tell.
        {"network, an hour old", At(100, 500'123'456), false, At(3700, 0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storage::IsRacy(ChangedAt(c.ctime), c.clockIsOurs, c.now), c.racy) << c.name;
}

// How the program comes to hold a stamp of the file at path.
struct StampSource
{
    const char* name;
    std::function<storage::FileStamp(const std::string& path)> take;
};

const StampSource kSources[] = {
    {"AfterReplacing",
     [](const std::string& path) {
         storage::FileStamp stamp;
         EXPECT_TRUE(storage::ReplaceFile(path, "entries as saved", &stamp));
         return stamp;
     }},
    {"AfterWritingInPlace",
     [](const std::string& path) {
         WriteBytes(path, "old entries");
         storage::FileStamp stamp;
         testing_support::RefusedCalls renames("rename");
         EXPECT_TRUE(storage::ReplaceFile(path, "entries as saved", &stamp));
         return stamp;
     }},
    {"AfterReadingOldFile",
     [](const std::string& path) {
         WriteBytes(path, "entries as saved");
         // Older than any tick of the clock.
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         storage::FileStamp stamp;
         std::unique_ptr<char[]> buffer;
         std::size_t size = 0;
         int error = 0;
         EXPECT_TRUE(storage::ReadWholeFile(path, buffer, size, error, &stamp));
         EXPECT_FALSE(stamp.racy);
         return stamp;
     }},
    {"AfterReadingFreshFile",
     [](const std::string& path) {
         WriteBytes(path, "entries as saved");
         std::string bytes;
         storage::FileStamp stamp;
         int error = 0;
         EXPECT_TRUE(storage::ReadWholeFileInto(path, bytes, error, &stamp));
         return stamp;
     }},
    {"AfterReadingAsFolder",
     [](const std::string& path) {
         WriteBytes(path, "entries as saved");
         return storage::ReadFolderFile(path).stamp;
     }},
};

// What another writer does to the file afterwards.
struct OutsideChange
{
    const char* name;
    std::function<void(const std::string& path)> make;
    bool changed;
};

void WriteInPlace(const std::string& path, std::string_view bytes, off_t at = 0)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

const OutsideChange kChanges[] = {
    {"Nothing", [](const std::string&) {}, false},
    // An editor that writes into the file: the same size, other bytes.
    {"SameSizeInPlace", [](const std::string& path) { WriteInPlace(path, "ENTRIES"); }, true},
    // A sync engine: a new file renamed over the old one, the same bytes.
    {"ReplacedByRename",
     [](const std::string& path) {
         WriteBytes(path + ".new", "entries as saved");
         std::filesystem::rename(path + ".new", path);
     },
     true},
    {"Appended", [](const std::string& path) { WriteInPlace(path, " and more", 16); }, true},
    {"Emptied", [](const std::string& path) { std::filesystem::resize_file(path, 0); }, true},
    {"Removed", [](const std::string& path) { std::filesystem::remove(path); }, true},
    // A write whose modification time is then put back, as sync engines
    // and archivers do: the status-change time still moves.
    {"TimesPutBack",
     [](const std::string& path) {
         struct stat before {};
         ::stat(path.c_str(), &before);
         WriteInPlace(path, "ENTRIES");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
     },
     true},
};

class StampTellsOutsideChanges : public ::testing::TestWithParam<std::tuple<StampSource, OutsideChange>>
{
};

TEST_P(StampTellsOutsideChanges, AndNothingElse)
{
    const auto& [source, change] = GetParam();
    testing_support::TempDir dir;
    const std::string path = dir / "0.txt";
    storage::FileStamp stamp = source.take(path);
    ASSERT_EQ(stamp.state, storage::FileStamp::State::kPresent);
    change.make(path);
    EXPECT_EQ(storage::ChangedSince(path, stamp), change.changed);
    // Asking again gives the same answer.
    EXPECT_EQ(storage::ChangedSince(path, stamp), change.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, StampTellsOutsideChanges, ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kChanges)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(FileStamp, MissingAndUnknownFiles)
{
    testing_support::TempDir dir;
    const std::string path = dir / "0.txt";
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    int error = 0;
    storage::FileStamp stamp;
    EXPECT_FALSE(storage::ReadWholeFile(path, buffer, size, error, &stamp));
    EXPECT_EQ(stamp.state, storage::FileStamp::State::kMissing);
    EXPECT_FALSE(storage::ChangedSince(path, stamp));
    WriteBytes(path, "");
    EXPECT_TRUE(storage::ChangedSince(path, stamp));

    // A file that could not be read, or no stamp at all: nothing is known,
    // so a check always finds a change.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_FALSE(storage::ReadWholeFile(path, buffer, size, error, &stamp));
    EXPECT_EQ(stamp.state, storage::FileStamp::State::kUnknown);
    EXPECT_TRUE(storage::ChangedSince(path, stamp));
    storage::FileStamp none;
    EXPECT_TRUE(storage::ChangedSince(dir / "1.txt", none));
}

// A stamp that a stat can check never reads the file: its digest is not
// looked at. A racy one is decided by the bytes.
TEST(FileStamp, OnlyARacyStampLooksAtTheBytes)
{
    testing_support::TempDir dir;
    const std::string path = dir / "0.txt";
    storage::FileStamp stamp;
    ASSERT_TRUE(storage::ReplaceFile(path, "entries as saved", &stamp));
    ASSERT_FALSE(stamp.racy) << "a save on a local disk waits until a stat can tell";

    storage::FileStamp wrongDigest = stamp;
    wrongDigest.digest = ~storage::ContentDigest({});
    EXPECT_FALSE(storage::ChangedSince(path, wrongDigest));
    wrongDigest.racy = true;
    EXPECT_TRUE(storage::ChangedSince(path, wrongDigest));

    storage::FileStamp rightDigest = stamp;
    rightDigest.racy = true;
    const std::string_view saved = "entries as saved";
    rightDigest.digest = storage::ContentDigest({&saved, 1});
    EXPECT_FALSE(storage::ChangedSince(path, rightDigest));
    // The bytes were read a while after the file's last change: from now
    // on a stat can tell.
    EXPECT_FALSE(rightDigest.racy);
}

TEST(FileStamp, DigestOfPiecesIsThatOfTheirBytesInOne)
{
    const std::string text = "=\xC4\xDA\xC8\xDD\xB7\xD6\xB8\xEE= a somewhat longer entry, past one stripe of 32 bytes";
    const std::string_view whole = text;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string_view pieces[] = {whole.substr(0, cut), {}, whole.substr(cut)};
        ASSERT_EQ(storage::ContentDigest(pieces), storage::ContentDigest({&whole, 1})) << cut;
    }
    const std::string_view other = "=\xC4\xDA\xC8\xDD\xB7\xD6\xB8\xEE= a somewhat longer entry, past one stripe of 32 bytez";
    EXPECT_NE(storage::ContentDigest({&other, 1}), storage::ContentDigest({&whole, 1}));
}

// Copies of different versions, on different machines, name the break of a
// stale data lock after the digest of what they saw: they must all compute
// the same one, xxHash64 with seed 0, as its authors publish it.
TEST(FileStamp, DigestIsXxHash64AsPublished)
{
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1ULL},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(storage::ContentDigest({&text, 1}), digest) << text;
}

// On a ramfs two writes within one tick of the coarse clock leave the same
// times: the case that only the bytes can tell.
class SameTick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ramfs.mounted())
            GTEST_SKIP() << ramfs.why();
        path = ramfs / "0.txt";
    }

    // Whether the file's stat is still that of the stamp.
    bool StatUnchanged(const storage::FileStamp& stamp) const
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && st.st_ino == stamp.inode && st.st_size == stamp.size &&
               st.st_ctim.tv_sec == stamp.changed.tv_sec && st.st_ctim.tv_nsec == stamp.changed.tv_nsec &&
               st.st_mtim.tv_sec == stamp.modified.tv_sec && st.st_mtim.tv_nsec == stamp.modified.tv_nsec;
    }

    testing_support::Tmpfs ramfs{0, false, testing_support::Tmpfs::kRamfs};
    std::string path;
};

TEST_F(SameTick, AnOutsideWriteOfTheSameSizeIsCaughtByTheBytes)
{
    // Another copy has just saved the file, and this one reads it: within
    // the same tick, an editor writes other bytes of the same size into it.
    // A read that the clock's tick has left behind needs no bytes: the
    // write then falls into a later tick, and its stat tells it.
    bool sameTick = false;
    for (int attempt = 0; attempt < 20 && !sameTick; ++attempt) {
        WriteBytes(path, "entries as saved");
        storage::FolderFile file = storage::ReadFolderFile(path);
        WriteInPlace(path, "ENTRIES");
        sameTick = StatUnchanged(file.stamp);
        if (sameTick) {
            EXPECT_TRUE(file.stamp.racy);
        }
        EXPECT_TRUE(storage::ChangedSince(path, file.stamp));
    }
    ASSERT_TRUE(sameTick) << "the outside write never fell into the tick of the read";

    // Without that write, the bytes say that nothing changed; once the tick
    // is over, the stamp no longer needs them.
    WriteBytes(path, "entries as saved");
    storage::FolderFile file = storage::ReadFolderFile(path);
    EXPECT_FALSE(storage::ChangedSince(path, file.stamp));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(storage::ChangedSince(path, file.stamp));
    EXPECT_FALSE(file.stamp.racy);
}

TEST_F(SameTick, AnOwnSaveWaitsTheTickOut)
{
    // An outside write right after the save falls into a later tick than the
    // save's: the stat tells it, and the stamp needs no bytes.
    for (const bool inPlace : {false, true}) {
        WriteBytes(path, "old entries");
        storage::FileStamp stamp;
        {
            std::optional<testing_support::RefusedCalls> renames;
            if (inPlace)
                renames.emplace("rename");
            ASSERT_TRUE(storage::ReplaceFile(path, "entries as saved", &stamp));
        }
        EXPECT_FALSE(stamp.racy) << inPlace;
        WriteInPlace(path, "ENTRIES");
        EXPECT_FALSE(StatUnchanged(stamp)) << inPlace;
        EXPECT_TRUE(storage::ChangedSince(path, stamp)) << inPlace;
    }
}

}  // namespace

#include "storage/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "storage/entries.h"
#include "storage/ini.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "storage/stamp.h"
#include "support/throwaway_user.h"
#include "support/data_home.h"
#include "support/file_privileges.h"
#include "support/fs_faults.h"
#include "support/fs_refusals.h"
#include "support/rows.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/texts.h"
#include "support/tmpfs.h"

namespace {

using testing_support::EntryFile;
using testing_support::Fault;
using testing_support::FaultPlace;
using testing_support::Outcome;
using testing_support::kEntryWrite;
using testing_support::kSettingsWrite;
using testing_support::ListFolder;
using testing_support::Snapshot;
using testing_support::Views;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

TEST(ReplaceFile, ReplacesWholeAndKeepsTheMode)
{
    testing_support::TempDir dir;
    const std::string path = dir / "0.txt";
    ASSERT_TRUE(storage::ReplaceFile(path, "first"));
    EXPECT_EQ(ReadBytes(path), "first");

    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(storage::ReplaceFile(path, "second, longer"));
    EXPECT_EQ(ReadBytes(path), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_TRUE(storage::ReplaceFile(path, ""));
    EXPECT_EQ(ReadBytes(path), "");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"0.txt"});
}

TEST(ReplaceFile, ReplacesTheFileALinkPointsTo)
{
    testing_support::TempDir dir;
    WriteBytes(dir / "real.txt", "old");
    std::filesystem::create_symlink("real.txt", dir / "0.txt");
    ASSERT_TRUE(storage::ReplaceFile(dir / "0.txt", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "0.txt"));
    EXPECT_EQ(ReadBytes(dir / "real.txt"), "new");
}

// Every way a write can fail leaves the old file whole and no temporary file.
TEST(ReplaceFile, FailuresKeepTheOldFile)
{
    {
        testing_support::TempDir dir;
        WriteBytes(dir / "0.txt", "old");
        ::chmod((dir / "0.txt").c_str(), 0444);
        EXPECT_FALSE(storage::ReplaceFile(dir / "0.txt", "new")) << "read-only file";
        EXPECT_EQ(ReadBytes(dir / "0.txt"), "old");
        EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"0.txt"});
    }
    {
        testing_support::TempDir dir;
        std::filesystem::create_directory(dir / "0.txt");
        EXPECT_FALSE(storage::ReplaceFile(dir / "0.txt", "new")) << "a directory in the way";
        EXPECT_TRUE(std::filesystem::is_directory(dir / "0.txt"));
        EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"0.txt"});
    }
    {
        testing_support::TempDir dir;
        EXPECT_FALSE(storage::ReplaceFile(dir / "missing/0.txt", "new")) << "no such folder";
        EXPECT_TRUE(ListFolder(dir.path()).empty());
    }
    {
        // The write is cut short, as on a full disk.
        testing_support::TempDir dir;
        WriteBytes(dir / "0.txt", "old");
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const bool written = storage::ReplaceFile(dir / "0.txt", std::string(100000, 'x'));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(written) << "write cut short";
        EXPECT_EQ(ReadBytes(dir / "0.txt"), "old");
        EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"0.txt"});
    }
}

// Where the file system cannot flush a file, a new file is made in place
// too: empty first, then filled.
TEST(ReplaceFile, ANewFileWhereFilesCannotBeFlushed)
{
    testing_support::TempDir dir;
    {
        testing_support::RefusedCalls refused("file-sync");
        testing_support::StderrCapture capture;
        EXPECT_TRUE(storage::ReplaceFile(dir / "0.txt", "new"));
        EXPECT_EQ(capture.finish(), "");
    }
    EXPECT_EQ(ReadBytes(dir / "0.txt"), "new");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"0.txt"});
}

TEST(ReplaceFile, ReadOnlyFolderKeepsTheOldFile)
{
    testing_support::TempDir dir;
    WriteBytes(dir / "0.txt", "old");
    ::chmod(dir.path().c_str(), 0555);
    if (::access(dir.path().c_str(), W_OK) == 0)
        GTEST_SKIP() << "this user may write into read-only folders (root)";
    EXPECT_FALSE(storage::ReplaceFile(dir / "0.txt", "new"));
    EXPECT_EQ(ReadBytes(dir / "0.txt"), "old");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"0.txt"});
}

TEST(TemporaryFiles, OnlyOursAreRemoved)
{
    const std::pair<const char*, bool> names[] = {
        {".0.txt.tovrimo-Ab3dE9", true},     {".peizhi.ini.tovrimo-000000", true},
        {"0.txt", false},                    {".0.txt.tovrimo-Ab3dE", false},
        {"0.txt.tovrimo-Ab3dE9", false},     {".0.txt.tovrimo-Ab3dE!", false},
        {".0.txt.tovrimo-Ab3dE9x", false},   {".tovrimo-Ab3dE9", false},
        // The data lock's file, and the copies that sync engines leave.
        {".tovrimo.lock", false},            {"0.sync-conflict-20261213-093411-R33AYCL.txt", false},
        {"0 (conflicted copy 2026-12-13 093411).txt", false},
    };
    testing_support::TempDir dir;
    std::vector<std::string> kept;
    for (const auto& [name, ours] : names) {
        EXPECT_EQ(storage::IsTemporaryFileName(name), ours) << name;
        WriteBytes(dir / name, "x");
        if (!ours)
            kept.push_back(name);
    }
    // A leftover of a file its owner may write but not read.
    WriteBytes(dir / ".1.txt.tovrimo-wwwwww", "x");
    ::chmod((dir / ".1.txt.tovrimo-wwwwww").c_str(), 0200);
    std::sort(kept.begin(), kept.end());
    {
        testing_support::WithoutFilePrivileges asAnyUser;
        storage::RecoverFromInterruptedWrites(dir.path());
    }
    EXPECT_EQ(ListFolder(dir.path()), kept);
}

// Another running copy's write in progress holds a lock on its temporary
// file; the clean-up at start-up must not take the file from under it.
TEST(TemporaryFiles, AWriteInProgressIsLeftAlone)
{
    testing_support::TempDir dir;
    const std::string name = ".0.txt.tovrimo-Ab3dE9";
    WriteBytes(dir / name, "half written");
    const int fd = ::open((dir / name).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    storage::RecoverFromInterruptedWrites(dir.path());
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{name});
    ::close(fd);
    storage::RecoverFromInterruptedWrites(dir.path());
    EXPECT_TRUE(ListFolder(dir.path()).empty());
}

// A write into a file that a crash cuts short: the kernel stops the
// process (SIGXFSZ) when the write passes a limit on file sizes. path must
// be written in place (it has another name). Gives whether the crash came.
bool CrashedWrite(const std::string& path, const std::string& content, rlim_t limit)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        std::signal(SIGXFSZ, SIG_DFL);
        storage::ReplaceFile(path, content);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// The name of the one kept copy in the folder, or nothing.
std::string KeptCopyIn(const std::string& folder)
{
    std::string found;
    for (const std::string& name : ListFolder(folder)) {
        if (storage::KeptCopyTarget(name))
            found = name;
    }
    return found;
}

// A crash in the middle of a write into the file itself leaves the file
// torn and a whole copy of its old content beside it: the next start puts
// that back. A crash while the copy was being made leaves a copy cut short
// and the file untouched: the next start only removes the copy.
TEST(KeptCopies, TheNextStartUndoesAWriteInPlaceThatACrashCutShort)
{
    testing_support::TempDir dir;
    const std::string data = dir / "DATA";
    std::filesystem::create_directory(data);
    const std::string small = "old \xC4\xDA";
    const std::string big(100000, 'b');
    WriteBytes(data + "/0.txt", small);
    WriteBytes(data + "/peizhi.ini", big);
    ASSERT_EQ(::link((data + "/0.txt").c_str(), (dir / "0.txt-elsewhere").c_str()), 0);
    ASSERT_EQ(::link((data + "/peizhi.ini").c_str(), (dir / "peizhi.ini-elsewhere").c_str()), 0);

    ASSERT_TRUE(CrashedWrite(data + "/0.txt", big, 65536)) << "the write into the file was not cut short";
    EXPECT_NE(ReadBytes(data + "/0.txt"), small);
    EXPECT_EQ(storage::KeptCopyTarget(KeptCopyIn(data)), "0.txt");
    ASSERT_TRUE(CrashedWrite(data + "/peizhi.ini", small, 65536)) << "making the copy was not cut short";
    EXPECT_TRUE(ReadBytes(data + "/peizhi.ini") == big) << "the file was touched before its copy was whole";
    EXPECT_EQ(ListFolder(data).size(), 4u);

    testing_support::StderrCapture capture;
    storage::RecoverFromInterruptedWrites(data);
    EXPECT_EQ(capture.finish(), "tovrimo: put back the old content of " + data + "/0.txt: a write into it was cut short\n");
    EXPECT_EQ(ReadBytes(data + "/0.txt"), small);
    EXPECT_EQ(ReadBytes(dir / "0.txt-elsewhere"), small);
    EXPECT_TRUE(ReadBytes(data + "/peizhi.ini") == big);
    EXPECT_EQ(ListFolder(data), (std::vector<std::string>{"0.txt", "peizhi.ini"}));
}

// A kept copy that a write in progress holds (locked), or that another user
// made (it could hold anything, put there to be written into our file), is
// not put back.
TEST(KeptCopies, ThoseInUseOrOfAnotherUserAreLeftAlone)
{
    testing_support::TempDir dir;
    const std::string data = dir / "DATA";
    std::filesystem::create_directory(data);
    const std::string path = data + "/0.txt";
    WriteBytes(path, "old");
    ASSERT_EQ(::link(path.c_str(), (dir / "elsewhere").c_str()), 0);
    ASSERT_TRUE(CrashedWrite(path, std::string(100000, 'n'), 65536));
    const std::string copy = data + "/" + KeptCopyIn(data);
    const auto torn = Snapshot(data);
    ASSERT_NE(ReadBytes(path), "old");

    {
        const int fd = ::open(copy.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        storage::RecoverFromInterruptedWrites(data);
        ::close(fd);
        EXPECT_TRUE(Snapshot(data) == torn) << "a copy in use was put back";
    }
    if (::geteuid() == 0) {
        testing_support::ThrowawayUser stranger;
        ASSERT_TRUE(stranger.Made()) << stranger.Why();
        ASSERT_EQ(::chown(copy.c_str(), stranger.Uid(), stranger.Gid()), 0);
        storage::RecoverFromInterruptedWrites(data);
        EXPECT_TRUE(Snapshot(data) == torn) << "another user's copy was put back";
        ASSERT_EQ(::chown(copy.c_str(), 0, 0), 0);
    }
    storage::RecoverFromInterruptedWrites(data);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ListFolder(data), std::vector<std::string>{"0.txt"});
}

// Faults of the file system met by the real writes of a folder and of the
// settings file. Under most of them a write fails: it returns false, writes
// one line on standard error and changes nothing on disk. Where the file
// system refuses to rename or to flush a file, the write goes into the file
// itself instead, silently. Once the fault is gone, the next write writes
// everything out.

class StorageFaults : public ::testing::TestWithParam<Fault>
{
};

TEST_P(StorageFaults, WritesUnderTheFaultAndOnceItIsGone)
{
    const Fault& fault = GetParam();
    testing_support::Tmpfs home(1 << 20);
    const testing_support::DataHome dataHome(home.path());
    FaultPlace place{home, storage::DataPath(), storage::EntryFilePath(0), storage::SettingsPath()};

    const std::string nameKey = storage::FolderNameKey(0);
    const std::vector<std::string> oldEntries{"old", "\xC4\xDA"};
    std::vector<std::string> newEntries;
    for (int i = 0; i < 500; ++i)
        newEntries.push_back("new entry " + std::to_string(i) + std::string(40, 'n'));
    ASSERT_TRUE(storage::WriteEntryFile(0, Views(oldEntries)));
    ASSERT_TRUE(storage::WriteSettingNumber(storage::kFolderCountKey, 1));
    ASSERT_TRUE(storage::WriteSetting(nameKey, "old name"));
    const std::string oldSettings = ReadBytes(place.settingsFile);

    if (const std::string why = fault.make(place); !why.empty()) {
        ::unsetenv("TOVRIMO_REFUSE");
        GTEST_SKIP() << why;
    }
    const auto before = Snapshot(home.path());
    const unsigned long metBefore = fault.refusedCall ? testing_support::RefusedSoFar(fault.refusedCall) : 0;

    // The stamp a write gives tells whether its content is in place: a
    // refused write gives an unknown one.
    auto attempt = [&](const char* what, const std::function<bool(storage::FileStamp*)>& write,
                       const std::string& path, const std::string& content) {
        const testing_support::HeldFile file(path);
        testing_support::StderrCapture capture;
        bool written;
        storage::FileStamp stamp;
        {
            std::optional<testing_support::WithoutFilePrivileges> unprivileged;
            if (fault.withoutFilePrivileges)
                unprivileged.emplace();
            written = write(&stamp);
        }
        const std::string said = capture.finish();
        switch (fault.outcome) {
        case Outcome::kRefused:
            EXPECT_FALSE(written) << what;
            EXPECT_EQ(testing_support::CountLines(said), 1) << what << " said: " << said;
            EXPECT_EQ(stamp.state, storage::FileStamp::State::kUnknown) << what;
            break;
        case Outcome::kWrittenInPlace:
            EXPECT_TRUE(written) << what;
            EXPECT_EQ(said, "") << what;
            EXPECT_EQ(ReadBytes(path), content) << what;
            EXPECT_TRUE(file.NamedBy(path)) << what << ": not written in place";
            EXPECT_FALSE(storage::ChangedSince(path, stamp)) << what;
            break;
        case Outcome::kWrittenButFailed:
            EXPECT_FALSE(written) << what;
            EXPECT_EQ(testing_support::CountLines(said), 1) << what << " said: " << said;
            EXPECT_EQ(ReadBytes(path), content) << what;
            EXPECT_EQ(stamp.state, storage::FileStamp::State::kPresent) << what;
            EXPECT_FALSE(storage::ChangedSince(path, stamp)) << what;
            break;
        }
    };
    if (fault.writes & kEntryWrite)
        attempt(
            "folder", [&](storage::FileStamp* stamp) { return storage::WriteEntryFile(0, Views(newEntries), stamp); },
            place.entryFile, EntryFile(newEntries));
    if (fault.writes & kSettingsWrite)
        attempt(
            "settings", [&](storage::FileStamp* stamp) { return storage::WriteSetting(nameKey, "new name", stamp); },
            place.settingsFile, storage::IniSetValue(oldSettings, storage::kSettingsSection, nameKey, "new name"));
    if (fault.outcome == Outcome::kRefused)
        EXPECT_EQ(Snapshot(home.path()), before) << "a failed write changed what is on disk";
    else
        EXPECT_EQ(ListFolder(place.data), (std::vector<std::string>{"0.txt", "peizhi.ini"}));
    if (fault.refusedCall) {
        EXPECT_GT(testing_support::RefusedSoFar(fault.refusedCall), metBefore) << "the fault was never met";
    }

    fault.remove(place);
    std::string settingsBefore;
    if (std::filesystem::is_regular_file(place.settingsFile))
        settingsBefore = ReadBytes(place.settingsFile);
    testing_support::StderrCapture capture;
    const bool entriesWritten = storage::WriteEntryFile(0, Views(newEntries));
    const bool settingWritten = storage::WriteSetting(nameKey, "new name");
    EXPECT_EQ(capture.finish(), "");
    EXPECT_TRUE(entriesWritten);
    EXPECT_TRUE(settingWritten);
    EXPECT_EQ(ReadBytes(place.entryFile), EntryFile(newEntries));
    EXPECT_EQ(ReadBytes(place.settingsFile),
              storage::IniSetValue(settingsBefore, storage::kSettingsSection, nameKey, "new name"));
    EXPECT_EQ(ListFolder(place.data), (std::vector<std::string>{"0.txt", "peizhi.ini"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, StorageFaults, ::testing::ValuesIn(testing_support::kFileSystemFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace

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

#include "storage/copyid.h"
#include "storage/entries.h"
#include "storage/ini.h"
#include "storage/paths.h"
#include "storage/recovery.h"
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

// A pid that no process has now: a child's that has ended and been reaped.
pid_t DeadPid()
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The name a save of maker's gives a file it makes for target.
std::string MadeName(const std::string& target, const storage::CopyId& maker, bool kept = false)
{
    return ".~" + target + std::string(kept ? storage::kKeptCopyMarker : storage::kTemporaryMarker) +
           storage::NameTag(maker) + "-Ab3dE9";
}

storage::CopyId CopyOnAnotherMachine()
{
    storage::CopyId far;
    far.host = "far-away";
    far.machine = "0123abcd";
    far.pid = 4242;
    return far;
}

// Sets a file's times to seconds ago.
void Age(const std::string& path, int seconds)
{
    timespec then{};
    ::clock_gettime(CLOCK_REALTIME, &then);
    then.tv_sec -= seconds;
    const timespec times[2] = {then, then};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The clean-up at a start takes what a dead copy of this machine left at
// once, another machine's (and those whose name does not say whose they
// are) only once they are plainly abandoned, and nothing else.
TEST(TemporaryFiles, OnlyThoseOfCopiesThatAreGoneAreRemoved)
{
    storage::CopyId dead = storage::ThisCopy();
    dead.pid = DeadPid();
    const storage::CopyId& live = storage::ThisCopy();
    const storage::CopyId far = CopyOnAnotherMachine();
    struct Case
    {
        std::string name;
        int age;    // seconds
        bool ours;  // a temporary file's name
        bool removed;
    };
    const Case cases[] = {
        {MadeName("0.txt", dead), 0, true, true},
        {MadeName("peizhi.ini", dead), 0, true, true},
        // A live copy's, however old: a slow write.
        {MadeName("1.txt", live), 7200, true, false},
        {MadeName("2.txt", far), 0, true, false},
        {MadeName("3.txt", far), 1800, true, false},
        {MadeName("4.txt", far), 7200, true, true},
        // What earlier versions named without saying whose.
        {".0.txt.tovrimo-Ab3dE9", 0, true, false},
        {".peizhi.ini.tovrimo-000000", 7200, true, true},
        // Not ours, however old.
        {"0.txt", 7200, false, false},
        {".0.txt.tovrimo-Ab3dE", 7200, false, false},
        {"0.txt.tovrimo-Ab3dE9", 7200, false, false},
        {".0.txt.tovrimo-Ab3dE!", 7200, false, false},
        {".0.txt.tovrimo-Ab3dE9x", 7200, false, false},
        {".tovrimo-Ab3dE9", 7200, false, false},
        {".~0.txt.tovrimo-no-tag-Ab3dE9", 7200, false, false},
        {".~0.txt.tovrimo-far_0123abcd_x-Ab3dE9", 7200, false, false},
        // The data lock's file, and the copies that sync engines leave.
        {".~lock.tovrimo#", 7200, false, false},
        {".tovrimo.lock", 7200, false, false},
        {"0.sync-conflict-20261213-093411-R33AYCL.txt", 7200, false, false},
        {"0 (conflicted copy 2026-12-13 093411).txt", 7200, false, false},
    };
    testing_support::TempDir dir;
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        EXPECT_EQ(storage::IsTemporaryFileName(c.name), c.ours) << c.name;
        WriteBytes(dir / c.name, "x");
        Age(dir / c.name, c.age);
        if (!c.removed)
            kept.push_back(c.name);
    }
    // A leftover of a file its owner may write but not read.
    const std::string writeOnly = MadeName("5.txt", dead);
    WriteBytes(dir / writeOnly, "x");
    ::chmod((dir / writeOnly).c_str(), 0200);
    std::sort(kept.begin(), kept.end());
    {
        testing_support::WithoutFilePrivileges asAnyUser;
        storage::RecoverFromInterruptedWrites(dir.path());
    }
    EXPECT_EQ(ListFolder(dir.path()), kept);
}

// The names say who made a file, whatever the target's name holds.
TEST(TemporaryFiles, NamesTellTheirTargetAndMaker)
{
    const storage::CopyId far = CopyOnAnotherMachine();
    for (const std::string target : {"0.txt", "peizhi.ini", ".~lock.tovrimo#", "a.tovrimo-b", "x_y-z"}) {
        for (const bool kept : {false, true}) {
            const auto made = storage::ParseMadeFileName(MadeName(target, far, kept));
            ASSERT_TRUE(made.has_value()) << target;
            EXPECT_EQ(made->target, target);
            EXPECT_EQ(made->keptCopy, kept) << target;
            ASSERT_TRUE(made->maker.has_value()) << target;
            EXPECT_EQ(made->maker->host, "far-away");
            EXPECT_EQ(made->maker->machine, "0123abcd");
            EXPECT_EQ(made->maker->pid, 4242);
        }
    }
    storage::CopyId odd = far;
    odd.host = "desk 7_\xC4\xDA.example.com and a name far longer than thirty-two bytes";
    const auto made = storage::ParseMadeFileName(MadeName("0.txt", odd));
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->maker->host, "desk-7----example-com-and-a-name");
}

// A running copy's write in progress: the clean-up at another copy's start
// must not take its temporary file from under it. Once that copy is gone,
// the file goes.
TEST(TemporaryFiles, AWriteInProgressIsLeftAlone)
{
    testing_support::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
        storage::CopyId us = storage::ThisCopy();
        WriteBytes(dir / MadeName("0.txt", us), "half written");
        (void)!::write(ready[1], "y", 1);
        ::pause();
        ::_exit(0);
    }
    char made = 0;
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    const std::vector<std::string> during = ListFolder(dir.path());
    ASSERT_EQ(during.size(), 1u);
    storage::RecoverFromInterruptedWrites(dir.path());
    EXPECT_EQ(ListFolder(dir.path()), during);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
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

// A data folder whose 0.txt ("old", with another name, so written in place)
// a crash cut short while a new content was written into it: the file torn,
// the whole old content kept beside it.
struct CutShortWrite
{
    testing_support::TempDir dir;
    std::string data = dir / "DATA";
    std::string path = data + "/0.txt";
    std::string left;  // the kept copy

    // Whether the crash came.
    bool Make()
    {
        std::filesystem::create_directory(data);
        WriteBytes(path, "old");
        if (::link(path.c_str(), (dir / "elsewhere").c_str()) != 0 ||
            !CrashedWrite(path, std::string(100000, 'n'), 65536))
            return false;
        left = data + "/" + KeptCopyIn(data);
        return true;
    }
};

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

// A kept copy of a write that a live copy, or a copy on another machine
// that may be live, is still working on stays as it is; so does one that
// another user made (it could hold anything, put there to be written into
// our file). Only a dead copy's is put back.
TEST(KeptCopies, OnlyADeadCopysIsPutBack)
{
    CutShortWrite cut;
    ASSERT_TRUE(cut.Make()) << "the write into the file was not cut short";
    const std::string& data = cut.data;
    const std::string& path = cut.path;
    const std::string& left = cut.left;
    const std::string torn = ReadBytes(path);
    ASSERT_NE(torn, "old");

    const auto leftAlone = [&](const std::string& as, const char* whose) {
        ASSERT_EQ(::rename(left.c_str(), as.c_str()), 0);
        storage::RecoverFromInterruptedWrites(data);
        EXPECT_EQ(ReadBytes(path), torn) << whose << "'s copy was put back";
        EXPECT_TRUE(std::filesystem::exists(as)) << whose << "'s copy went";
        ASSERT_EQ(::rename(as.c_str(), left.c_str()), 0);
    };
    leftAlone(data + "/" + MadeName("0.txt", storage::ThisCopy(), true), "a live copy");
    leftAlone(data + "/" + MadeName("0.txt", CopyOnAnotherMachine(), true), "another machine");
    if (::geteuid() == 0) {
        testing_support::ThrowawayUser stranger;
        ASSERT_TRUE(stranger.Made()) << stranger.Why();
        ASSERT_EQ(::chown(left.c_str(), stranger.Uid(), stranger.Gid()), 0);
        leftAlone(left, "another user");
        ASSERT_EQ(::chown(left.c_str(), 0, 0), 0);
    }
    storage::RecoverFromInterruptedWrites(data);
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(ListFolder(data), std::vector<std::string>{"0.txt"});
}

// Where the file was written again after the write that was cut short (by
// another copy that took the dead one's lock once it was stale), its old
// content would throw that away: the copy only goes.
TEST(KeptCopies, NotPutBackOverALaterWrite)
{
    CutShortWrite cut;
    ASSERT_TRUE(cut.Make()) << "the write into the file was not cut short";
    const std::string& data = cut.data;
    const std::string& path = cut.path;
    const std::string& left = cut.left;
    // As if the cut-short write had been a minute ago, and this one later.
    Age(left, 60);
    WriteBytes(path, "written since");
    testing_support::StderrCapture capture;
    storage::RecoverFromInterruptedWrites(data);
    EXPECT_EQ(capture.finish(), "tovrimo: left " + path +
                                    " as it is: it was written again since a write into it was cut short\n");
    EXPECT_EQ(ReadBytes(path), "written since");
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
        case Outcome::kReplaced:
        case Outcome::kReplacedWithoutAttributes:
            EXPECT_TRUE(written) << what;
            EXPECT_EQ(testing_support::CountLines(said), fault.outcome == Outcome::kReplaced ? 0 : 1)
                << what << " said: " << said;
            EXPECT_EQ(ReadBytes(path), content) << what;
            EXPECT_FALSE(file.NamedBy(path)) << what << ": written in place";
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

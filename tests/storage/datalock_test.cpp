// The data lock keeps two copies of the program, on one machine or on
// several that share a data directory, from interleaving their operations;
// what a dead copy left in its place never keeps the others from working
// for long.

#include "storage/datalock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "storage/copyid.h"
#include "storage/files.h"
#include "support/file_privileges.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"
#include "support/tmpfs.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing_support::ListFolder;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string LockFile(const testing_support::TempDir& data)
{
    return data / std::string(storage::kDataLockName);
}

// Sets a file's times (the link's own, for a link) to seconds ago.
void Age(const std::string& path, int seconds)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= seconds;
    const timespec times[2] = {now, now};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A lock file as a copy of the program on another machine writes it.
std::string LockOfAnotherMachine()
{
    return "tovrimo data lock\nuser=bob\nhost=far-away\nmachine=0123456789abcdef\npid=4242\nstarted=77\n"
           "nonce=00000000deadbeef\n";
}

// Another copy of the program, in a process of its own, that takes the
// lock and then does what it is told; the lock is held once this is made.
class OtherCopy
{
public:
    enum class Then { kReleasesAfter300Ms, kDiesAfter300Ms, kHoldsOn };

    OtherCopy(const std::string& data, Then then)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            {
                storage::DataLock lock(data);
                const char held = lock.held() ? 'y' : 'n';
                (void)!::write(ready[1], &held, 1);
                std::this_thread::sleep_for(then == Then::kHoldsOn ? milliseconds(10'000) : milliseconds(300));
                if (then == Then::kDiesAfter300Ms)
                    ::kill(::getpid(), SIGKILL);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 'n';
        m_held = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherCopy()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    OtherCopy(const OtherCopy&) = delete;
    OtherCopy& operator=(const OtherCopy&) = delete;

    bool held() const { return m_held; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

TEST(DataLock, WaitsForTheCopyThatHoldsIt)
{
    struct Case
    {
        const char* name;
        OtherCopy::Then then;
        storage::DataLock::State state;  // what this copy gets
        double atLeast;                  // seconds it waits
        double atMost;
        int lines;  // on standard error
    };
    const Case cases[] = {
        {"released", OtherCopy::Then::kReleasesAfter300Ms, storage::DataLock::State::kHeld, 0.25, 1.5, 0},
        // A dead copy of this machine is seen at once, and its lock goes
        // without a word, as a kernel lock goes with its process.
        {"holder dies", OtherCopy::Then::kDiesAfter300Ms, storage::DataLock::State::kHeld, 0.25, 1.5, 0},
        // Nothing may be written then; the caller says why.
        {"held all the while", OtherCopy::Then::kHoldsOn, storage::DataLock::State::kBusy, 0.6, 2.5, 0},
    };
    for (const Case& c : cases) {
        testing_support::TempDir data;
        OtherCopy other(data.path(), c.then);
        ASSERT_TRUE(other.held()) << c.name;
        testing_support::StderrCapture errors;
        const auto start = Clock::now();
        const storage::DataLock lock(data.path(), milliseconds(600));
        const double waited = SecondsSince(start);
        const std::string said = errors.finish();
        EXPECT_EQ(lock.state(), c.state) << c.name;
        EXPECT_EQ(lock.mayWrite(), c.state != storage::DataLock::State::kBusy) << c.name;
        EXPECT_GE(waited, c.atLeast) << c.name;
        EXPECT_LE(waited, c.atMost) << c.name;
        EXPECT_EQ(testing_support::CountLines(said), c.lines) << c.name << ": " << said;
        if (c.state == storage::DataLock::State::kBusy) {
            EXPECT_EQ(lock.holder(), storage::ThisCopy().user + " on " + storage::ThisCopy().host + " (process " +
                                         std::to_string(other.pid()) + ")");
        }
    }
}

// Within one operation the lock is taken once; another operation (here on
// another thread) waits for it.
TEST(DataLock, OneOperationAtATime)
{
    testing_support::TempDir data;
    auto outer = std::make_unique<storage::DataLock>(data.path());
    ASSERT_TRUE(outer->held());
    {
        const auto start = Clock::now();
        const storage::DataLock inner(data.path() + "/");
        EXPECT_TRUE(inner.held());
        EXPECT_LT(SecondsSince(start), 0.1);
    }
    EXPECT_TRUE(outer->StillOurs()) << "the inner lock released the outer one";
    const auto tryOnAnotherThread = [&] {
        bool held = true;
        std::thread([&] { held = storage::DataLock(data.path(), milliseconds(50)).held(); }).join();
        return held;
    };
    EXPECT_FALSE(tryOnAnotherThread());
    outer.reset();
    EXPECT_TRUE(tryOnAnotherThread());
}

// The lock file says who holds it, so that a person, and a copy on another
// machine, can tell; it is there only while the lock is held. Its name is
// one that Nextcloud and Dropbox leave alone (".~lock.*").
TEST(DataLock, TheLockFileSaysWhoHoldsItAndGoesWithTheLock)
{
    testing_support::TempDir data;
    WriteBytes(data / "0.txt", "x");
    ASSERT_EQ(std::string(storage::kDataLockName).rfind(".~lock.", 0), 0u);
    {
        const storage::DataLock lock(data.path());
        ASSERT_TRUE(lock.held());
        const std::string said = ReadBytes(LockFile(data));
        const storage::CopyId& us = storage::ThisCopy();
        EXPECT_EQ(said.rfind("tovrimo data lock\n", 0), 0u) << said;
        for (const std::string& line : {"user=" + us.user + "\n", "host=" + us.host + "\n",
                                        "pid=" + std::to_string(::getpid()) + "\n"})
            EXPECT_NE(said.find(line), std::string::npos) << line << " not in " << said;
        EXPECT_TRUE(lock.takenAt().has_value());
    }
    EXPECT_EQ(ListFolder(data.path()), std::vector<std::string>{"0.txt"});
}

// Whatever stands in the lock's place (a lock another machine left, garbage,
// a folder, a link someone planted) is another copy's lock: waited for while
// it is fresh, taken away once it is stale, never followed, read whole,
// written or a reason to stop.
TEST(DataLock, WhatStandsInItsPlaceIsWaitedForAndBrokenOnceStale)
{
    struct Place
    {
        testing_support::TempDir dir;
        std::string data = dir / "DATA";
        std::string lockFile = data + "/" + std::string(storage::kDataLockName);
        std::string outside = dir / "outside";
        std::unique_ptr<testing_support::ThrowawayUser> stranger;
    };
    struct Case
    {
        const char* name;
        // Makes it; gives why it cannot be made here, or nothing.
        std::function<std::string(Place&)> make;
    };
    const Case cases[] = {
        {"a lock of a copy on another machine", [](Place& p) {
             WriteBytes(p.lockFile, LockOfAnotherMachine());
             return std::string();
         }},
        // The form the lock takes on shares whose exclusive creation of a
        // file cannot be trusted.
        {"a lock folder of a copy on another machine", [](Place& p) {
             std::filesystem::create_directory(p.lockFile);
             WriteBytes(p.lockFile + "/holder", LockOfAnotherMachine());
             return std::string();
         }},
        {"a lock cut short by a crash", [](Place& p) {
             WriteBytes(p.lockFile, "");
             return std::string();
         }},
        {"garbage", [](Place& p) {
             WriteBytes(p.lockFile, std::string("\x00\xFF\n=pid=\n", 9) + std::string(300, 'g'));
             return std::string();
         }},
        {"a huge file", [](Place& p) {
             WriteBytes(p.lockFile, "");
             return ::truncate(p.lockFile.c_str(), off_t{1} << 34) == 0 ? std::string() : std::string("no sparse file");
         }},
        {"a read-only file", [](Place& p) {
             WriteBytes(p.lockFile, LockOfAnotherMachine());
             ::chmod(p.lockFile.c_str(), 0444);
             return std::string();
         }},
        {"a folder", [](Place& p) {
             std::filesystem::create_directory(p.lockFile);
             return std::string();
         }},
        {"a folder with a file in it", [](Place& p) {
             std::filesystem::create_directory(p.lockFile);
             WriteBytes(p.lockFile + "/inside", "keep");
             return std::string();
         }},
        {"a pipe", [](Place& p) {
             return ::mkfifo(p.lockFile.c_str(), 0666) == 0 ? std::string() : std::string("no pipe");
         }},
        {"a link of ours to a file of ours", [](Place& p) {
             WriteBytes(p.outside, "outside");
             std::filesystem::create_symlink(p.outside, p.lockFile);
             return std::string();
         }},
        {"another user's link to a file of ours", [](Place& p) {
             p.stranger = std::make_unique<testing_support::ThrowawayUser>();
             if (!p.stranger->Made())
                 return p.stranger->Why();
             WriteBytes(p.outside, "outside");
             std::filesystem::create_symlink(p.outside, p.lockFile);
             if (::lchown(p.lockFile.c_str(), p.stranger->Uid(), p.stranger->Gid()) != 0)
                 return std::string("cannot give the link away");
             return std::string();
         }},
    };
    for (const bool stale : {false, true}) {
        for (const Case& c : cases) {
            Place place;
            std::filesystem::create_directory(place.data);
            if (const std::string why = c.make(place); !why.empty()) {
                std::printf("skipped \"%s\": %s\n", c.name, why.c_str());
                continue;
            }
            if (stale)
                Age(place.lockFile, 3600);
            const std::string name = std::string(c.name) + (stale ? ", an hour old" : ", just made");
            testing_support::StderrCapture errors;
            const auto start = Clock::now();
            const storage::DataLock lock(place.data, milliseconds(300));
            const double waited = SecondsSince(start);
            const std::string said = errors.finish();
            if (stale) {
                EXPECT_TRUE(lock.held()) << name;
                // Nothing is left of what stood there, but a folder with
                // more in it than a lock, moved aside.
                EXPECT_LE(ListFolder(place.data).size(), std::string(c.name) == "a folder with a file in it" ? 2u : 1u)
                    << name;
                EXPECT_LT(waited, 0.25) << name;
                EXPECT_EQ(said.rfind("tovrimo: removed the data lock " + place.lockFile + " of ", 0), 0u)
                    << name << ": " << said;
                EXPECT_EQ(testing_support::CountLines(said), 1) << name << ": " << said;
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(place.lockFile))) << name;
                EXPECT_EQ(ReadBytes(place.lockFile).rfind("tovrimo data lock\n", 0), 0u) << name;
            } else {
                EXPECT_EQ(lock.state(), storage::DataLock::State::kBusy) << name;
                EXPECT_GE(waited, 0.25) << name;
                EXPECT_EQ(said, "") << name;
            }
            // Nothing outside the data directory was touched.
            if (std::filesystem::exists(place.outside)) {
                EXPECT_EQ(ReadBytes(place.outside), "outside") << name;
            }
        }
    }
}

// A stale lock is broken by moving it aside first: of several copies that
// break it at the same moment, one takes it, and the others find what they
// moved is not what they judged and put it back. At no moment do two copies
// hold the lock.
TEST(DataLock, OfCopiesThatBreakAStaleLockAtOnceOneHoldsIt)
{
    constexpr int kRounds = 20;
    constexpr int kCopies = 4;
    for (int round = 0; round < kRounds; ++round) {
        testing_support::TempDir data;
        const std::string lockFile = LockFile(data);
        WriteBytes(lockFile, LockOfAnotherMachine());
        Age(lockFile, 3600);
        const std::string inside = data / "inside";
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> copies;
        std::fflush(nullptr);
        for (int i = 0; i < kCopies; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(go[1]);
                char start;
                (void)!::read(go[0], &start, 1);
                int fault = 0;
                {
                    const storage::DataLock lock(data.path(), milliseconds(3000));
                    if (!lock.held())
                        ::_exit(lock.state() == storage::DataLock::State::kBusy ? 2 : 4);
                    // Whoever holds the lock is alone here.
                    const int fd = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                    if (fd < 0)
                        fault = 3;
                    std::this_thread::sleep_for(milliseconds(5));
                    ::close(fd);
                    ::unlink(inside.c_str());
                }
                ::_exit(fault);
            }
            copies.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);  // all start at once
        for (const pid_t pid : copies) {
            int status = -1;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": 2 = never held, 3 = two held it at once, 4 = went on without";
        }
        EXPECT_TRUE(ListFolder(data.path()).empty()) << "round " << round << ": something was left";
    }
}

// A copy that took longer than a lock may be held finds it taken over by
// another copy: it writes nothing, and says why.
TEST(DataLock, ACopyWhoseLockWasTakenOverWritesNothing)
{
    testing_support::TempDir dir;
    const std::string data = dir / "DATA";
    std::filesystem::create_directory(data);
    const std::string file = data + "/0.txt";
    const std::string shared = data + "/peizhi.ini";
    WriteBytes(file, "old");
    WriteBytes(shared, "old");
    ASSERT_EQ(::link(shared.c_str(), (dir / "other-name").c_str()), 0);  // written in place
    const storage::DataLock lock(data);
    ASSERT_TRUE(lock.held());
    // Another copy took it for stale: moved it away and took it anew.
    const std::string lockFile = data + "/" + std::string(storage::kDataLockName);
    WriteBytes(dir / "theirs", LockOfAnotherMachine());
    ASSERT_EQ(::rename((dir / "theirs").c_str(), lockFile.c_str()), 0);
    EXPECT_FALSE(lock.StillOurs());
    EXPECT_FALSE(storage::DataLockStillHeld());
    for (const std::string& path : {file, shared}) {
        testing_support::StderrCapture errors;
        EXPECT_FALSE(storage::ReplaceFile(path, "new")) << path;
        EXPECT_EQ(errors.finish(), "tovrimo: cannot write " + path + ": another copy took the data lock over meanwhile\n");
        EXPECT_EQ(ReadBytes(path), "old");
    }
    EXPECT_EQ(ListFolder(data), (std::vector<std::string>{std::string(storage::kDataLockName), "0.txt", "peizhi.ini"}));
    EXPECT_EQ(ReadBytes(lockFile), LockOfAnotherMachine()) << "another copy's lock is not ours to remove";
}

// Where no lock can be had at all, the operation goes on at once, without
// it; one line says so, once per data directory. On a read-only file system
// the writes will say why nothing is written: the lock says nothing.
TEST(DataLock, GoesOnWithoutItWhereThereIsNone)
{
    struct Place
    {
        testing_support::TempDir dir;
        std::string data = dir / "DATA";
        std::unique_ptr<testing_support::Tmpfs> mounted;
    };
    struct Case
    {
        const char* name;
        std::function<std::string(Place&)> make;
        bool said;
    };
    const Case cases[] = {
        {"no data directory",
         [](Place& p) {
             std::filesystem::remove(p.data);
             return std::string();
         },
         true},
        {"a folder we may not write into",
         [](Place& p) {
             ::chmod(p.data.c_str(), 0555);
             return std::string();
         },
         true},
        {"read-only file system",
         [](Place& p) {
             p.mounted = std::make_unique<testing_support::Tmpfs>(1 << 16);
             if (!p.mounted->mounted())
                 return p.mounted->why();
             p.data = *p.mounted / "DATA";
             std::filesystem::create_directory(p.data);
             return p.mounted->setReadOnly(true) ? std::string() : std::string("remounting read-only failed");
         },
         false},
    };
    for (const Case& c : cases) {
        Place place;
        std::filesystem::create_directory(place.data);
        if (const std::string why = c.make(place); !why.empty()) {
            std::printf("skipped \"%s\": %s\n", c.name, why.c_str());
            continue;
        }
        testing_support::WithoutFilePrivileges asAnyUser;
        testing_support::StderrCapture errors;
        const auto start = Clock::now();
        const storage::DataLock lock(place.data);
        const double waited = SecondsSince(start);
        const storage::DataLock::State again = storage::DataLock(place.data).state();
        const std::string said = errors.finish();
        EXPECT_EQ(lock.state(), storage::DataLock::State::kNone) << c.name;
        EXPECT_TRUE(lock.mayWrite()) << c.name;
        EXPECT_EQ(again, storage::DataLock::State::kNone) << c.name;
        EXPECT_LT(waited, 0.5) << c.name;
        EXPECT_EQ(testing_support::CountLines(said), c.said ? 1 : 0) << c.name << ": " << said;
    }
}

// A lock whose time says nothing (the file server's clock is far from ours,
// or it stamps no times) is judged by what this copy sees: one that stays
// as it is for the whole bound is broken then, and not before.
TEST(DataLock, ALockThatDoesNotChangeForTheWholeBoundIsBroken)
{
    testing_support::TempDir data;
    const std::string lockFile = LockFile(data);
    WriteBytes(lockFile, LockOfAnotherMachine());
    // Made "in the future" by a server clock ahead of ours.
    Age(lockFile, -3600);
    const auto start = Clock::now();
    auto bound = std::chrono::duration_cast<milliseconds>(storage::kStaleDataLock);
    // Tried as an operation is tried again and again while it waits.
    storage::DataLock::State state = storage::DataLock::State::kBusy;
    while (state == storage::DataLock::State::kBusy && Clock::now() - start < bound + std::chrono::seconds(5)) {
        testing_support::StderrCapture errors;
        state = storage::DataLock(data.path(), milliseconds(1000)).state();
        errors.finish();
    }
    EXPECT_EQ(state, storage::DataLock::State::kHeld);
    EXPECT_GE(SecondsSince(start), std::chrono::duration<double>(storage::kStaleDataLock).count() - 0.1);
}

}  // namespace

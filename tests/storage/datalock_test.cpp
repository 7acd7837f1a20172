// The data lock keeps two copies of the program from interleaving their
// operations on one data directory, and never keeps one from working.

#include "storage/datalock.h"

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

#include "storage/files.h"
#include "support/file_privileges.h"
#include "support/fs_refusals.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "support/throwaway_user.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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
        bool held;          // whether this copy gets the lock
        double atLeast;     // seconds it waits
        double atMost;
        int lines;          // on standard error
    };
    const Case cases[] = {
        {"released", OtherCopy::Then::kReleasesAfter300Ms, true, 0.25, 1.5, 0},
        // The kernel drops the lock of a process that dies.
        {"holder dies", OtherCopy::Then::kDiesAfter300Ms, true, 0.25, 1.5, 0},
        // An operation goes on after the wait, and says so.
        {"held all the while", OtherCopy::Then::kHoldsOn, false, 0.6, 2.5, 1},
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
        EXPECT_EQ(lock.held(), c.held) << c.name;
        EXPECT_GE(waited, c.atLeast) << c.name;
        EXPECT_LE(waited, c.atMost) << c.name;
        EXPECT_EQ(testing_support::CountLines(said), c.lines) << c.name << ": " << said;
    }
}

TEST(DataLock, OneCopyAtATimeInTheSameProcessToo)
{
    testing_support::TempDir data;
    auto first = std::make_unique<storage::DataLock>(data.path());
    ASSERT_TRUE(first->held());
    testing_support::StderrCapture errors;
    EXPECT_FALSE(storage::DataLock(data.path(), milliseconds(50)).held());
    first.reset();
    EXPECT_TRUE(storage::DataLock(data.path(), milliseconds(50)).held());
    EXPECT_EQ(testing_support::CountLines(errors.finish()), 1);
}

// Sync engines carry every change of a file in the folder they sync: the
// lock file is made once, empty, and never touched again.
TEST(DataLock, TheLockFileIsNeverWritten)
{
    testing_support::TempDir data;
    const std::string lockFile = data / std::string(storage::kDataLockName);
    { storage::DataLock lock(data.path() + "/"); }
    struct stat made {};
    ASSERT_EQ(::stat(lockFile.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_size, 0);
    std::this_thread::sleep_for(milliseconds(20));
    for (int i = 0; i < 3; ++i) {
        const storage::DataLock lock(data.path());
        EXPECT_TRUE(lock.held());
    }
    struct stat after {};
    ASSERT_EQ(::stat(lockFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, made.st_ctim.tv_nsec);
}

// Where the lock cannot be had, the operation goes on at once, without it;
// one line says so, once per data directory. On a read-only file system the
// writes will say why nothing is written: the lock says nothing.
TEST(DataLock, GoesOnWithoutItWhereThereIsNone)
{
    struct Place
    {
        testing_support::TempDir dir;
        std::string data = dir / "DATA";
        std::string lockFile = data + "/" + std::string(storage::kDataLockName);
        std::unique_ptr<testing_support::ThrowawayUser> stranger;
        std::unique_ptr<testing_support::Tmpfs> mounted;
    };
    struct Case
    {
        const char* name;
        // Makes the case; gives why it cannot be made here, or nothing.
        std::function<std::string(Place&)> make;
        bool held;
        bool said = !held;
    };
    const Case cases[] = {
        {"file system without locks",
         [](Place&) {
             ::setenv("TOVRIMO_REFUSE", "lock", 1);
             return std::string();
         },
         false},
        {"no data directory", [](Place& p) {
             std::filesystem::remove(p.data);
             return std::string();
         },
         false},
        {"lock file is a folder",
         [](Place& p) {
             std::filesystem::create_directory(p.lockFile);
             return std::string();
         },
         false},
        {"lock file is a pipe",
         [](Place& p) {
             return ::mkfifo(p.lockFile.c_str(), 0666) == 0 ? std::string() : std::string("no pipe");
         },
         false},
        {"lock file is read-only",
         [](Place& p) {
             testing_support::WriteBytes(p.lockFile, "");
             ::chmod(p.lockFile.c_str(), 0444);
             return std::string();
         },
         false},
        {"lock file is another user's link",
         [](Place& p) {
             p.stranger = std::make_unique<testing_support::ThrowawayUser>();
             if (!p.stranger->Made())
                 return p.stranger->Why();
             testing_support::WriteBytes(p.dir / "ours", "");
             std::filesystem::create_symlink(p.dir / "ours", p.lockFile);
             if (::lchown(p.lockFile.c_str(), p.stranger->Uid(), p.stranger->Gid()) != 0)
                 return std::string("cannot give the link away");
             return std::string();
         },
         false},
        {"read-only file system",
         [](Place& p) {
             p.mounted = std::make_unique<testing_support::Tmpfs>(1 << 16);
             if (!p.mounted->mounted())
                 return p.mounted->why();
             p.data = *p.mounted / "DATA";
             std::filesystem::create_directory(p.data);
             return p.mounted->setReadOnly(true) ? std::string() : std::string("remounting read-only failed");
         },
         false, false},
        // The rules of every other file: a link of ours to a file of ours
        // is followed.
        {"lock file is a link of ours",
         [](Place& p) {
             testing_support::WriteBytes(p.dir / "ours", "");
             std::filesystem::create_symlink(p.dir / "ours", p.lockFile);
             return std::string();
         },
         true},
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
        const bool held = storage::DataLock(place.data).held();
        const double waited = SecondsSince(start);
        const bool heldAgain = storage::DataLock(place.data).held();
        const std::string said = errors.finish();
        ::unsetenv("TOVRIMO_REFUSE");
        EXPECT_EQ(held, c.held) << c.name;
        EXPECT_EQ(heldAgain, c.held) << c.name;
        EXPECT_LT(waited, 0.5) << c.name;
        EXPECT_EQ(testing_support::CountLines(said), c.said ? 1 : 0) << c.name << ": " << said;
    }
    EXPECT_GT(testing_support::RefusedSoFar("lock"), 0u);
}

}  // namespace

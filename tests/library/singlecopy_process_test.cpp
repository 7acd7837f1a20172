// One copy per user: the real program, started twice, with its lock and
// socket in the places a user's session gives it.
#include <QLocalServer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/copyid.h"
#include "storage/files.h"
#include "support/datadir.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace {

using testing_support::DataDir;
using testing_support::Listening;
using testing_support::ProgramProcess;
using testing_support::TempDir;
using testing_support::ThrowawayUser;

constexpr int kTimeoutMs = 15000;

std::vector<std::string> FilesIn(const std::string& folder, const std::string& ending)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(ending))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HasSocket(const std::string& folder)
{
    for (const std::string& name : FilesIn(folder, ".socket")) {
        struct stat found {};
        if (::lstat((folder + "/" + name).c_str(), &found) == 0 && S_ISSOCK(found.st_mode))
            return true;
    }
    return false;
}

// The program on the test's data, offscreen, with the given environment;
// what it says is kept.
class Copy : public ProgramProcess
{
public:
    explicit Copy(const QProcessEnvironment& env) : ProgramProcess(env, {}, QProcess::SeparateChannels) {}
};

class SingleCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::mkdir(tmp.c_str(), 01777);
        ::chmod(tmp.c_str(), 01777);
        ::mkdir(home.c_str(), 0700);
        ::mkdir(runtime.c_str(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data.Home()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(tmp));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
    }

    DataDir data;
    TempDir root;
    const std::string tmp = root / "tmp";
    const std::string home = root / "home";
    const std::string runtime = root / "run";
    QProcessEnvironment env;
};

// In the shared temporary directory anyone can take a name first. Another
// user who made the program's folder there, with a lock in it that a live
// process holds and a socket that answers, neither keeps the window shut nor
// gets a word from the program.
TEST_F(SingleCopy, AnotherUsersFolderInTheTemporaryDirectoryDoesNotKeepTheWindowShut)
{
    ThrowawayUser other;
    if (!other.Made())
        GTEST_SKIP() << "making another user needs root";
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const std::string taken = tmp + "/tovrimo-" + std::to_string(::geteuid());
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string cache = home + "/.cache/tovrimo-" + host;

    // The names the program uses there are no secret.
    std::string lockName;
    {
        Copy once(env);
        ASSERT_TRUE(QTest::qWaitFor([&] { return HasSocket(taken); }, kTimeoutMs)) << once.Said();
        once.Process().kill();
        once.Process().waitForFinished();
        ASSERT_EQ(FilesIn(taken, ".lock").size(), 1u);
        lockName = FilesIn(taken, ".lock")[0];
    }
    std::filesystem::remove_all(taken);
    const std::string socketName = lockName.substr(0, lockName.size() - 5) + ".socket";

    // The other user's folder, lock and socket; the scratch folder lets them
    // through to the temporary directory, as / does to /tmp.
    ::chmod(root.path().c_str(), 0711);
    const std::string as = "runuser -u " + other.Name() + " -- ";
    ASSERT_EQ(std::system((as + "mkdir -m 0777 " + taken).c_str()), 0);
    ASSERT_EQ(std::system((as + "touch " + taken + "/" + lockName).c_str()), 0);
    const int held = ::open((taken + "/" + lockName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(QString::fromStdString(taken + "/" + socketName)));

    Copy first(env);
    EXPECT_TRUE(QTest::qWaitFor([&] { return HasSocket(cache); }, kTimeoutMs)) << first.Said();
    EXPECT_TRUE(first.Running());
    EXPECT_NE(first.Said().find(taken + " cannot hold the single-copy lock: owned by user " +
                                std::to_string(other.Uid())),
              std::string::npos)
        << first.Said();

    // The copies still find each other, in the user's own folder.
    Copy second(env);
    ASSERT_TRUE(second.Ended());
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_NE(second.Said().find("that window comes to the front"), std::string::npos) << second.Said();
    EXPECT_TRUE(first.Running());

    EXPECT_FALSE(squatter.hasPendingConnections());
    EXPECT_EQ(FilesIn(taken, ""), (std::vector<std::string>{lockName, socketName}));
    squatter.close();
    ::close(held);
}

// A copy that was killed, whatever it left in its lock file, blocks no
// later start.
TEST_F(SingleCopy, ALockFileLeftByAKilledCopyDoesNotBlockTheNextStart)
{
    const std::vector<std::pair<const char*, std::string>> leftovers{
        {"nothing: killed right after making it", ""},
        {"the number of a live process", std::to_string(::getpid()) + "\n"},
        {"bytes that are no number", "\x01\xFF garbage"},
    };
    for (const auto& [what, bytes] : leftovers) {
        SCOPED_TRACE(what);
        {
            Copy killed(env);
            ASSERT_TRUE(QTest::qWaitFor([&] { return HasSocket(runtime); }, kTimeoutMs)) << killed.Said();
            killed.Process().kill();  // SIGKILL: no clean-up at all
            killed.Process().waitForFinished();
        }
        const std::vector<std::string> locks = FilesIn(runtime, ".lock");
        ASSERT_EQ(locks.size(), 1u);
        testing_support::WriteBytes(runtime + "/" + locks[0], bytes);

        Copy next(env);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Listening(QString::fromStdString(runtime)) || !next.Running(); }, kTimeoutMs));
        EXPECT_TRUE(next.Running()) << next.Said();
        EXPECT_EQ(next.Said(), "");
    }
}

// The running copy's socket was cleared away (as a clean-up of old files
// may do): a later start cannot reach it, opens no second window, says why
// and ends with 1.
TEST_F(SingleCopy, ACopyThatCannotBeReachedIsNamedOnStandardError)
{
    Copy first(env);
    ASSERT_TRUE(QTest::qWaitFor([&] { return HasSocket(runtime); }, kTimeoutMs)) << first.Said();
    const std::string socket = runtime + "/" + FilesIn(runtime, ".socket")[0];
    ASSERT_EQ(::unlink(socket.c_str()), 0);

    Copy second(env);
    ASSERT_TRUE(second.Ended());
    EXPECT_EQ(second.Process().exitCode(), 1);
    const std::string said = second.Said();
    EXPECT_NE(said.find("but it does not answer at " + socket), std::string::npos) << said;
    EXPECT_NE(said.find("no window opens"), std::string::npos) << said;
    EXPECT_TRUE(first.Running());
}

// A copy that was killed in the middle of a save left its new content
// beside the file: the next start clears it away before anything else. What
// a copy on another machine is writing at that moment stays.
TEST_F(SingleCopy, AStartClearsUpWhatAKilledCopyOfThisMachineLeft)
{
    std::fflush(nullptr);
    storage::CopyId dead = storage::ThisCopy();
    dead.pid = ::fork();
    if (dead.pid == 0)
        ::_exit(0);
    ::waitpid(dead.pid, nullptr, 0);
    storage::CopyId far = storage::ThisCopy();
    far.host = "far";
    far.machine = "0123abcd";
    const auto madeBy = [](const storage::CopyId& maker) {
        return ".~0.txt" + std::string(storage::kTemporaryMarker) + storage::NameTag(maker) + "-Ab3dE9";
    };
    data.Write("0.txt", "hello=\xC4\xDA\xC8\xDD\xB7\xD6\xB8\xEE=");
    data.Write(madeBy(dead), "half a save");
    data.Write(madeBy(far), "a save on its way");

    Copy started(env);
    ASSERT_TRUE(QTest::qWaitFor([&] { return HasSocket(runtime) || !started.Running(); }, kTimeoutMs));
    EXPECT_TRUE(started.Running()) << started.Said();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(data.Path() + madeBy(dead)); }, kTimeoutMs));
    EXPECT_TRUE(std::filesystem::exists(data.Path() + madeBy(far)));
    EXPECT_EQ(started.Said(), "");
}

}  // namespace

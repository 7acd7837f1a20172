#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/singleinstance.h"
#include "support/datadir.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace {

using testing_support::StderrCapture;
using testing_support::TempDir;
using testing_support::ThrowawayUser;

TEST(SingleInstance, ASecondClaimOnTheSameDirectoryAsksTheFirstToComeToTheFront)
{
    testing_support::DataDir data;
    testing_support::DataDir other;
    auto first = desktop::SingleInstance::Claim(data.Path());
    ASSERT_NE(first, nullptr);
    QSignalSpy asked(first.get(), &desktop::SingleInstance::activationRequested);

    // The same directory by another spelling of its path.
    bool reached = false;
    EXPECT_EQ(desktop::SingleInstance::Claim(data.Path() + "../DATA/", &reached), nullptr);
    EXPECT_TRUE(reached);
    QTRY_COMPARE(asked.count(), 1);

    EXPECT_NE(desktop::SingleInstance::Claim(other.Path()), nullptr);
    first.reset();
    EXPECT_NE(desktop::SingleInstance::Claim(data.Path()), nullptr);
}

// Sets environment variables for as long as it lives.
class Environment
{
public:
    ~Environment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

std::string Hostname()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The names in a folder, sorted; none when it is missing.
std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A later start passes on the activation token its launcher gave it, which
// a Wayland compositor asks for before it raises a window; what is not a
// token is not passed on.
TEST(SingleInstance, ASecondClaimPassesItsActivationTokenToTheFirst)
{
    struct Case
    {
        std::optional<std::string> token;
        QString received;
    };
    const Case cases[] = {
        {"7f3a9c2e5b8d41a6", QStringLiteral("7f3a9c2e5b8d41a6")},
        {"kwin-42_x:y/z", QStringLiteral("kwin-42_x:y/z")},
        {std::nullopt, QString()},
        {"", QString()},
        {"two words", QString()},
        {"line\nXDG_ACTIVATION_TOKEN=forged", QString()},
        {std::string(2000, 'a'), QString()},
    };
    testing_support::DataDir data;
    auto first = desktop::SingleInstance::Claim(data.Path());
    ASSERT_NE(first, nullptr);
    QSignalSpy asked(first.get(), &desktop::SingleInstance::activationRequested);
    Environment env;
    for (const Case& c : cases) {
        env.Set("XDG_ACTIVATION_TOKEN", c.token);
        asked.clear();
        EXPECT_EQ(desktop::SingleInstance::Claim(data.Path()), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; })) << c.token.value_or("(none)");
        EXPECT_EQ(asked.at(0).at(0).toString(), c.received) << c.token.value_or("(none)");
    }
}

// A start that connects and then says nothing, as one of an older version
// does or one that hangs, still brings the window to the front, without a
// token and without keeping the window waiting long.
TEST(SingleInstance, AConnectionThatSendsNothingStillAsksForTheFront)
{
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    Environment env;
    env.Set("XDG_RUNTIME_DIR", runtime.path());
    testing_support::DataDir data;
    auto first = desktop::SingleInstance::Claim(data.Path());
    ASSERT_NE(first, nullptr);
    QSignalSpy asked(first.get(), &desktop::SingleInstance::activationRequested);
    std::string socketPath;
    for (const std::string& name : ListFolder(runtime.path()))
        if (name.ends_with(".socket"))
            socketPath = runtime / name;
    ASSERT_FALSE(socketPath.empty());
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }, 5000));
    EXPECT_LT(waited.elapsed(), 4000);
    EXPECT_EQ(asked.at(0).at(0).toString(), QString());
    ::close(silent);
}

mode_t Mode(const std::string& path)
{
    struct stat found {};
    return ::lstat(path.c_str(), &found) == 0 ? found.st_mode & 07777 : 0;
}

uid_t Owner(const std::string& path)
{
    struct stat found {};
    return ::lstat(path.c_str(), &found) == 0 ? found.st_uid : static_cast<uid_t>(-1);
}

// The folders the lock may go to, in a scratch folder of the test's own: the
// session's runtime folder, the shared temporary directory (sticky and open
// to all, as /tmp is) and the user's home.
class LockFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::mkdir(tmp.c_str(), 01777);
        ::chmod(tmp.c_str(), 01777);
        ::mkdir(home.c_str(), 0700);
        ::mkdir(runtime.c_str(), 0700);
        env.Set("TMPDIR", tmp);
        env.Set("HOME", home);
        env.Set("XDG_CACHE_HOME", std::nullopt);
        env.Set("XDG_RUNTIME_DIR", runtime);
    }

    // Whether the folder holds this copy's lock and socket and nothing else.
    static bool HoldsTheLock(const std::string& folder)
    {
        const std::vector<std::string> files = ListFolder(folder);
        return files.size() == 2 && files[0].ends_with(".lock") && files[1].ends_with(".socket") &&
               files[0].substr(0, files[0].size() - 5) == files[1].substr(0, files[1].size() - 7);
    }

    // A claim, a second claim that reaches the first, and what they said.
    std::string ClaimTwice(bool* guarded)
    {
        StderrCapture said;
        auto first = desktop::SingleInstance::Claim(data);
        EXPECT_NE(first, nullptr);
        if (!first)
            return said.finish();
        QSignalSpy asked(first.get(), &desktop::SingleInstance::activationRequested);
        bool reached = false;
        auto second = desktop::SingleInstance::Claim(data, &reached);
        *guarded = second == nullptr;
        if (*guarded) {
            EXPECT_TRUE(reached);
            EXPECT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }));
        }
        return said.finish();
    }

    TempDir root;
    const std::string tmp = root / "tmp";
    const std::string home = root / "home";
    const std::string runtime = root / "run";
    const std::string data = root / "DATA";
    const std::string tmpFolder = tmp + "/tovrimo-" + std::to_string(::geteuid());
    const std::string cacheFolder = home + "/.cache/tovrimo-" + Hostname();
    Environment env;
};

TEST_F(LockFolders, TheLockGoesToAFolderOnlyThisUserCanEnter)
{
    ThrowawayUser other;
    if (!other.Made())
        GTEST_SKIP() << "making another user needs root";
    const std::string ours = root / "ours";
    ::mkdir(ours.c_str(), 0700);

    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        std::string folder;  // where the lock and socket go
        std::string said;    // part of what standard error says; empty for nothing
    };
    const std::vector<Case> cases{
        {"a private runtime folder", [] {}, runtime, ""},
        {"no runtime folder", [&] { env.Set("XDG_RUNTIME_DIR", std::nullopt); }, tmpFolder, ""},
        {"a runtime folder of another user's",
         [&] { ::chown(runtime.c_str(), other.Uid(), other.Gid()); }, tmpFolder,
         runtime + " cannot hold the single-copy lock: owned by user " + std::to_string(other.Uid())},
        {"a runtime folder open to others", [&] { ::chmod(runtime.c_str(), 0755); }, tmpFolder,
         "open to other users (mode 0755)"},
        {"a relative runtime path", [&] { env.Set("XDG_RUNTIME_DIR", "run"); }, tmpFolder,
         "not an absolute path"},
        {"a runtime folder that is missing", [&] { env.Set("XDG_RUNTIME_DIR", root / "gone"); },
         tmpFolder, root / "gone cannot hold the single-copy lock: "},
        // What anyone can do in the shared temporary directory: take the
        // name first.
        {"the temporary folder's name taken by another user",
         [&] {
             env.Set("XDG_RUNTIME_DIR", std::nullopt);
             ::mkdir(tmpFolder.c_str(), 0777);
             ::chmod(tmpFolder.c_str(), 0777);
             ::chown(tmpFolder.c_str(), other.Uid(), other.Gid());
         },
         cacheFolder, "owned by user " + std::to_string(other.Uid())},
        {"the temporary folder's name a link of another user's to a folder of ours",
         [&] {
             env.Set("XDG_RUNTIME_DIR", std::nullopt);
             ::symlink(ours.c_str(), tmpFolder.c_str());
             ::lchown(tmpFolder.c_str(), other.Uid(), other.Gid());
         },
         cacheFolder, "not a folder but a link or a file"},
        {"our temporary folder left open to others",
         [&] {
             env.Set("XDG_RUNTIME_DIR", std::nullopt);
             ::mkdir(tmpFolder.c_str(), 0777);
             ::chmod(tmpFolder.c_str(), 0777);
         },
         tmpFolder, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from the same start.
        std::filesystem::remove_all(tmpFolder);
        std::filesystem::remove_all(home + "/.cache");
        std::filesystem::remove_all(runtime);
        ::mkdir(runtime.c_str(), 0700);
        env.Set("XDG_RUNTIME_DIR", runtime);
        c.prepare();

        bool guarded = false;
        const std::string said = ClaimTwice(&guarded);
        EXPECT_TRUE(guarded);
        if (c.said.empty()) {
            EXPECT_EQ(said.find("cannot hold"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        // The socket is gone with the claim; the lock file stays.
        EXPECT_EQ(ListFolder(c.folder).size(), 1u);
        EXPECT_EQ(Owner(c.folder), ::geteuid());
        if (c.folder != runtime) {
            EXPECT_EQ(Mode(c.folder), 0700);
        }
        // Nothing of ours in a folder that someone else owns.
        for (const std::string& folder : {runtime, tmpFolder, cacheFolder}) {
            if (Owner(folder) != ::geteuid()) {
                EXPECT_TRUE(ListFolder(folder).empty()) << folder;
            }
        }
        EXPECT_TRUE(ListFolder(ours).empty());
    }
    // Nothing was changed in a folder that was found but not used.
    ::chmod(runtime.c_str(), 0755);
    bool guarded = false;
    ClaimTwice(&guarded);
    EXPECT_EQ(Mode(runtime), 0755);
}

TEST_F(LockFolders, WhileTheLockIsHeldItsFolderHoldsTheLockAndTheSocket)
{
    auto first = desktop::SingleInstance::Claim(data);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(HoldsTheLock(runtime));
}

TEST_F(LockFolders, WithNoPrivateFolderAnywhereTheCopyRunsUnguardedAndSaysWhy)
{
    ThrowawayUser other;
    if (!other.Made())
        GTEST_SKIP() << "making another user needs root";
    env.Set("XDG_RUNTIME_DIR", std::nullopt);
    for (const std::string& taken : {tmpFolder, home + "/.cache", cacheFolder}) {
        ::mkdir(taken.c_str(), 0700);
        ::chown(taken.c_str(), other.Uid(), other.Gid());
    }
    StderrCapture said;
    auto first = desktop::SingleInstance::Claim(data);
    auto second = desktop::SingleInstance::Claim(data);
    const std::string text = said.finish();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(text.find("no private folder for the single-copy lock; a later start opens a window of its own"),
              std::string::npos)
        << text;
    EXPECT_TRUE(ListFolder(tmpFolder).empty());
    EXPECT_TRUE(ListFolder(cacheFolder).empty());
}

// A runtime folder whose path leaves no room in a socket address for the
// socket's name: the later start still reaches the first and says so.
TEST_F(LockFolders, ARuntimeFolderWithALongPathStillReachesTheFirstCopy)
{
    std::string longRuntime = root.path();
    while (longRuntime.size() < 150) {
        longRuntime += "/a-long-folder-name";
        ::mkdir(longRuntime.c_str(), 0700);
    }
    env.Set("XDG_RUNTIME_DIR", longRuntime);
    bool guarded = false;
    {
        auto first = desktop::SingleInstance::Claim(data);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(HoldsTheLock(longRuntime));
    }
    const std::string said = ClaimTwice(&guarded);
    EXPECT_TRUE(guarded);
    EXPECT_NE(said.find("that window comes to the front"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot"), std::string::npos) << said;
    EXPECT_EQ(said.find("does not answer"), std::string::npos) << said;
}

// Whether a lock is held is the kernel's to say, not the file's: what a
// copy that died left in the file blocks nothing.
TEST_F(LockFolders, WhatALockFileHoldsDoesNotBlockTheNextClaim)
{
    { auto first = desktop::SingleInstance::Claim(data); }
    const std::vector<std::string> files = ListFolder(runtime);
    ASSERT_EQ(files.size(), 1u);
    const std::string lock = runtime + "/" + files[0];
    const std::vector<std::pair<const char*, std::string>> leftovers{
        {"nothing: killed right after making it", ""},
        {"the number of a live process", std::to_string(::getpid()) + "\n"},
        {"the number of the first process", "1\n"},
        {"bytes that are no number", "\xFF\xFE garbage"},
    };
    for (const auto& [what, bytes] : leftovers) {
        SCOPED_TRACE(what);
        testing_support::WriteBytes(lock, bytes);
        auto claim = desktop::SingleInstance::Claim(data);
        EXPECT_NE(claim, nullptr);
    }
}

// The program starts other programs (the browser for the promotion link),
// which may outlive it; the lock must not live on in them.
TEST_F(LockFolders, TheLockEndsWithItsHolderNotWithAProgramItStarted)
{
    auto first = desktop::SingleInstance::Claim(data);
    ASSERT_NE(first, nullptr);
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    first.reset();
    EXPECT_NE(desktop::SingleInstance::Claim(data), nullptr);
    child.kill();
    child.waitForFinished();
}

// A copy that holds the lock but cannot be reached (its socket was cleared
// away by a clean-up of the folder) is not taken for gone: the later start
// opens no second window, and says why.
TEST_F(LockFolders, ALiveHolderThatDoesNotAnswerIsNamedOnStandardError)
{
    { auto first = desktop::SingleInstance::Claim(data); }
    const std::vector<std::string> files = ListFolder(runtime);
    ASSERT_EQ(files.size(), 1u);
    const int held = ::open((runtime + "/" + files[0]).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    StderrCapture said;
    bool reached = true;
    EXPECT_EQ(desktop::SingleInstance::Claim(data, &reached), nullptr);
    const std::string text = said.finish();
    EXPECT_FALSE(reached);
    EXPECT_NE(text.find("but it does not answer at " + runtime + "/"), std::string::npos) << text;
    EXPECT_NE(text.find("no window opens"), std::string::npos) << text;
    ::close(held);
}

}  // namespace

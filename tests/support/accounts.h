#pragma once

// Users and groups of a test's own, made with useradd and groupadd when the
// test runs as root (as CI does) and removed again afterwards; and a scope
// in which the process acts as one of those users. Elsewhere made() is
// false and why() says so: the test skips what needs them.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

namespace detail {

// Runs a command of the shadow tools quietly; whether it succeeded. They
// refuse to run while another one holds the lock on /etc/passwd or
// /etc/group, as tests running at the same time may: then it is tried again.
inline bool RunAccountTool(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    bool done = false;
    for (int attempt = 0; attempt < 100 && !done; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            break;
        int status = 0;
        ::waitpid(pid, &status, 0);
        done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return done;
}

// A name no other test uses at the same time.
inline std::string AccountName(const char* kind)
{
    static std::atomic<int> counter{0};
    return std::string("tovrimo-") + kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

inline std::string NotRootWhy()
{
    return "not root, so no users or groups can be made";
}

}  // namespace detail

class ThrowAwayGroup
{
public:
    ThrowAwayGroup()
        : m_name(detail::AccountName("g"))
    {
        if (::geteuid() != 0) {
            m_why = detail::NotRootWhy();
            return;
        }
        if (!detail::RunAccountTool({"/usr/sbin/groupadd", m_name})) {
            m_why = "groupadd " + m_name + " failed";
            return;
        }
        const group* g = ::getgrnam(m_name.c_str());
        if (!g) {
            m_why = "no group " + m_name + " after groupadd";
            return;
        }
        m_gid = g->gr_gid;
        m_made = true;
    }
    ~ThrowAwayGroup()
    {
        if (m_made)
            detail::RunAccountTool({"/usr/sbin/groupdel", m_name});
    }
    ThrowAwayGroup(const ThrowAwayGroup&) = delete;
    ThrowAwayGroup& operator=(const ThrowAwayGroup&) = delete;

    bool made() const { return m_made; }
    const std::string& why() const { return m_why; }
    const std::string& name() const { return m_name; }
    gid_t gid() const { return m_gid; }

private:
    std::string m_name;
    std::string m_why;
    gid_t m_gid = static_cast<gid_t>(-1);
    bool m_made = false;
};

// A user with a group of its own, and a member of the given groups.
class ThrowAwayUser
{
public:
    explicit ThrowAwayUser(const std::vector<const ThrowAwayGroup*>& groups = {})
        : m_name(detail::AccountName("u"))
    {
        if (::geteuid() != 0) {
            m_why = detail::NotRootWhy();
            return;
        }
        std::vector<std::string> command{"/usr/sbin/useradd", "--no-create-home", "--user-group",
                                         "--shell",           "/usr/sbin/nologin"};
        std::string list;
        for (const ThrowAwayGroup* g : groups)
            list += (list.empty() ? "" : ",") + g->name();
        if (!list.empty()) {
            command.push_back("--groups");
            command.push_back(list);
        }
        command.push_back(m_name);
        if (!detail::RunAccountTool(command)) {
            m_why = "useradd " + m_name + " failed";
            return;
        }
        const passwd* pw = ::getpwnam(m_name.c_str());
        if (!pw) {
            m_why = "no user " + m_name + " after useradd";
            return;
        }
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
        int count = 64;
        m_groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(m_name.c_str(), m_gid, m_groups.data(), &count) < 0) {
            m_groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(m_name.c_str(), m_gid, m_groups.data(), &count);
        }
        m_groups.resize(static_cast<std::size_t>(count));
        m_made = true;
    }
    ~ThrowAwayUser()
    {
        if (m_made)
            detail::RunAccountTool({"/usr/sbin/userdel", m_name});
    }
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    bool made() const { return m_made; }
    const std::string& why() const { return m_why; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // Its own group and every group it is a member of.
    const std::vector<gid_t>& groups() const { return m_groups; }

private:
    std::string m_name;
    std::string m_why;
    uid_t m_uid = static_cast<uid_t>(-1);
    gid_t m_gid = static_cast<gid_t>(-1);
    std::vector<gid_t> m_groups;
    bool m_made = false;
};

// While this lives the process acts as the user: its effective user, group
// and supplementary groups are the user's (root stays the real and saved
// user, so that the scope can end). For every thread of the process.
class ActingAs
{
public:
    explicit ActingAs(const ThrowAwayUser& user)
    {
        m_groups.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
        m_groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(m_groups.size()), m_groups.data())));
        m_gid = ::getegid();
        m_acting = ::setgroups(user.groups().size(), user.groups().data()) == 0 &&
                   ::setresgid(static_cast<gid_t>(-1), user.gid(), static_cast<gid_t>(-1)) == 0 &&
                   ::setresuid(static_cast<uid_t>(-1), user.uid(), static_cast<uid_t>(-1)) == 0;
    }
    ~ActingAs()
    {
        (void)::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
        (void)::setresgid(static_cast<gid_t>(-1), m_gid, static_cast<gid_t>(-1));
        (void)::setgroups(m_groups.size(), m_groups.data());
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

    bool acting() const { return m_acting; }

private:
    std::vector<gid_t> m_groups;
    gid_t m_gid = 0;
    bool m_acting = false;
};

}  // namespace testing_support

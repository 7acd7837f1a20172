#pragma once

// Other users and groups of the machine, made for one test and removed after
// it: the owner of what a second person on the same machine leaves behind,
// the members of a team that shares a folder. Only root can make users and
// groups; for anyone else Made() is false and the test skips. ActingAs lets
// the process act as one of those users for a while.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace detail {

// Several tests at once may be changing the user database, and the shadow
// tools give up at once when they find it locked: a command is tried again.
inline bool RunAccountCommand(const std::string& command)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::string AccountName(const char* kind)
{
    static int made = 0;
    return std::string("tovrimo-") + kind + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

}  // namespace detail

class ThrowawayGroup
{
public:
    ThrowawayGroup()
    {
        if (::geteuid() != 0)
            return;
        m_name = detail::AccountName("g");
        m_made = detail::RunAccountCommand("groupadd --system " + m_name);
        const group* g = m_made ? ::getgrnam(m_name.c_str()) : nullptr;
        if (!g)
            return;
        m_found = true;
        m_gid = g->gr_gid;
    }
    ~ThrowawayGroup()
    {
        if (m_made)
            detail::RunAccountCommand("groupdel " + m_name);
    }
    ThrowawayGroup(const ThrowawayGroup&) = delete;
    ThrowawayGroup& operator=(const ThrowawayGroup&) = delete;

    bool Made() const { return m_found; }
    const std::string& Name() const { return m_name; }
    gid_t Gid() const { return m_gid; }

private:
    bool m_made = false;
    bool m_found = false;
    std::string m_name;
    gid_t m_gid = 0;
};

class ThrowawayUser
{
public:
    // A member of the given groups besides its own, with home as its home
    // folder (which is not made) when one is given.
    explicit ThrowawayUser(const std::vector<const ThrowawayGroup*>& groups = {}, const std::string& home = {})
    {
        if (::geteuid() != 0)
            return;
        const std::string name = detail::AccountName("t");
        std::string command = "useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin ";
        if (!home.empty())
            command += "--home-dir '" + home + "' ";
        std::string list;
        for (const ThrowawayGroup* g : groups)
            list += (list.empty() ? "" : ",") + g->Name();
        if (!list.empty())
            command += "--groups " + list + " ";
        m_made = detail::RunAccountCommand(command + name);
        m_name = name;
        const passwd* user = m_made ? ::getpwnam(name.c_str()) : nullptr;
        if (!user)
            return;
        m_found = true;
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
        int count = 64;
        m_groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), m_gid, m_groups.data(), &count) < 0) {
            m_groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(name.c_str(), m_gid, m_groups.data(), &count);
        }
        m_groups.resize(static_cast<std::size_t>(count));
    }
    ~ThrowawayUser()
    {
        if (m_made)
            detail::RunAccountCommand("userdel " + m_name);
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool Made() const { return m_found; }
    // Lets it log in with a key (over SSH), never with a password: a new
    // account is locked, and an SSH server turns a locked account away
    // whatever the key.
    bool AllowKeyLogins() const { return m_found && detail::RunAccountCommand("usermod --password '*' " + m_name); }
    // Makes the calling process this user for good, its groups included:
    // for a child process between fork and exec (it allocates nothing).
    bool BecomeForGood() const
    {
        return ::setgroups(m_groups.size(), m_groups.data()) == 0 && ::setresgid(m_gid, m_gid, m_gid) == 0 &&
               ::setresuid(m_uid, m_uid, m_uid) == 0;
    }
    // Why it was not made.
    std::string Why() const
    {
        return ::geteuid() != 0 ? "not root, so no other users can be made" : "useradd " + m_name + " failed";
    }
    const std::string& Name() const { return m_name; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }
    // Its primary group and every group it is a member of.
    const std::vector<gid_t>& Groups() const { return m_groups; }

private:
    bool m_made = false;
    bool m_found = false;
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<gid_t> m_groups;
};

// While this lives the process acts as the user, in every thread: its
// effective user, group and supplementary groups are the user's. Root stays
// the real and saved user, so that the scope can end.
class ActingAs
{
public:
    explicit ActingAs(const ThrowawayUser& user)
    {
        m_groups.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
        m_groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(m_groups.size()), m_groups.data())));
        m_gid = ::getegid();
        m_acting = ::setgroups(user.Groups().size(), user.Groups().data()) == 0 &&
                   ::setresgid(static_cast<gid_t>(-1), user.Gid(), static_cast<gid_t>(-1)) == 0 &&
                   ::setresuid(static_cast<uid_t>(-1), user.Uid(), static_cast<uid_t>(-1)) == 0;
    }
    ~ActingAs()
    {
        (void)::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
        (void)::setresgid(static_cast<gid_t>(-1), m_gid, static_cast<gid_t>(-1));
        (void)::setgroups(m_groups.size(), m_groups.data());
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

    bool Acting() const { return m_acting; }

private:
    std::vector<gid_t> m_groups;
    gid_t m_gid = 0;
    bool m_acting = false;
};

}  // namespace testing_support

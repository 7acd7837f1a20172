#pragma once

// Another user of the machine, made for one test and removed after it: the
// owner of what a second person on the same machine leaves behind. Only
// root can make users; for anyone else Made() is false and the test skips.

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace testing_support {

class ThrowawayUser
{
public:
    ThrowawayUser()
    {
        if (::geteuid() != 0)
            return;
        static int made = 0;
        const std::string name = "tovrimo-t" + std::to_string(::getpid()) + "-" + std::to_string(made++);
        // Several tests at once may be changing the user database, and
        // useradd gives up at once when it finds it locked.
        for (int attempt = 0; attempt < 100 && !m_made; ++attempt) {
            if (Run("useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin " + name) == 0)
                m_made = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_name = name;
        const passwd* user = m_made ? ::getpwnam(name.c_str()) : nullptr;
        if (!user)
            return;
        m_found = true;
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
    }
    ~ThrowawayUser()
    {
        if (!m_made)
            return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (Run("userdel " + m_name) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool Made() const { return m_found; }
    const std::string& Name() const { return m_name; }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }

private:
    static int Run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

    bool m_made = false;
    bool m_found = false;
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

}  // namespace testing_support

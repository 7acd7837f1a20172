#pragma once

// Another copy of the program that holds the data lock: a process of its
// own that takes it, and keeps it until it is told to let go, or dies.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "storage/datalock.h"

namespace testing_support {

class LockHolder
{
public:
    explicit LockHolder(const std::string& dataDirectory)
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            {
                const storage::DataLock lock(dataDirectory);
                const char held = lock.held() ? 'y' : 'n';
                (void)!::write(ready[1], &held, 1);
                char ignored;
                (void)!::read(release[0], &ignored, 1);  // until told, or the test is gone
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 'n';
        m_held = ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { Die(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return m_held; }
    pid_t pid() const { return m_pid; }

    // Lets go of the lock as an operation ends.
    void Release()
    {
        if (m_release >= 0) {
            (void)!::write(m_release, "x", 1);
            ::close(m_release);
            m_release = -1;
        }
        Reap();
    }
    // Dies holding it.
    void Die()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        Reap();
        if (m_release >= 0) {
            ::close(m_release);
            m_release = -1;
        }
    }

private:
    void Reap()
    {
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

}  // namespace testing_support

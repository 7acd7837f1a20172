#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

namespace storage {
class DataLock;
}

namespace library {

// What an owner of a file has waiting for the data lock, while another copy
// of the program holds it past the wait (a save over a slow link, or a copy
// that died holding it, whose lock is broken once it is stale): tried again
// every second, with a short wait each time, until it is written. One line
// on standard error says so, once for each time of waiting.
class LockWaits final
{
public:
    // retry writes what waits; it calls Waiting again when the lock is held
    // still.
    explicit LockWaits(std::function<void()> retry);
    LockWaits(const LockWaits&) = delete;
    LockWaits& operator=(const LockWaits&) = delete;

    // How long an operation waits for the lock now: short while something
    // waits already, since the window waits with it.
    std::chrono::milliseconds Wait() const;
    // A write of path could not have the lock: another copy held it, or
    // took it over meanwhile.
    void Waiting(const storage::DataLock& lock, const std::string& path);
    // A write of path waits for another reason (in words).
    void Waiting(const std::string& path, const std::string& why);
    // Whether something waits for the lock.
    bool Active() const { return m_timer.isActive(); }
    // Nothing is tried again any more.
    void Stop();

private:
    void Retry();

    std::function<void()> m_retry;
    QTimer m_timer;
    bool m_said = false;
};

// Whether a write that failed under the lock failed because another copy
// took the lock over meanwhile, which only waiting mends.
bool TakenOver(const storage::DataLock& lock);

// At the end of the program what is pending waits for a held lock until it
// has either gone or gone stale and been broken.
std::chrono::milliseconds LastWait();

}  // namespace library

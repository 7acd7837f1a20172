/*
 * Retries writes that wait for the data lock. Waiting prints one line per wait and starts a
 * one-second timer. Each tick runs Retry, which stops the timer and calls the owner's retry. A
 * retry that meets the lock held again calls Waiting, which restarts the timer; one that does not
 * leaves the timer stopped, and the flag is cleared. While the flag is set, Wait gives each try a
 * shorter wait.
 */
#include "library/lockwaits.h"

#include <cstdio>

#include "storage/datalock.h"

namespace library {

namespace {

constexpr auto kRetryEvery = std::chrono::seconds(1);
constexpr auto kRetryWait = std::chrono::milliseconds(200);

}  // namespace

LockWaits::LockWaits(std::function<void()> retry)
    : m_retry(std::move(retry))
{
    m_timer.setInterval(kRetryEvery);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Retry(); });
}

std::chrono::milliseconds LockWaits::Wait() const
{
    // The first try waits the full lock wait; once the line has been printed, each try waits 200
    // ms.
    return m_said ? kRetryWait : storage::kDataLockWait;
}

void LockWaits::Waiting(const storage::DataLock& lock, const std::string& path)
{
    Waiting(path, lock.state() == storage::DataLock::State::kBusy ? lock.WhyBusy()
                                                                   : std::string("another copy took the data lock over"));
}

void LockWaits::Waiting(const std::string& path, const std::string& why)
{
    // m_said is cleared only by Stop or by a Retry that did not restart the timer.
    if (!m_said) {
        std::fprintf(stderr, "tovrimo: cannot write %s yet: %s; the change waits and is tried again\n", path.c_str(),
                     why.c_str());
        m_said = true;
    }
    m_timer.start();
}

void LockWaits::Stop()
{
    m_timer.stop();
    m_said = false;
}

void LockWaits::Retry()
{
    // A try that meets the lock held again starts the timer anew.
    m_timer.stop();
    m_retry();
    // Written, or failed for another reason, which the next operation tries
    // again as always.
    if (!m_timer.isActive())
        m_said = false;
}

bool TakenOver(const storage::DataLock& lock)
{
    return lock.held() && !lock.StillOurs();
}

std::chrono::milliseconds LastWait()
{
    // Five seconds past the stale age, so a lock held through the whole wait has gone stale and
    // can be broken before it ends.
    return std::chrono::duration_cast<std::chrono::milliseconds>(storage::kStaleDataLock) + std::chrono::seconds(5);
}

}  // namespace library

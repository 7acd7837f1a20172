#pragma once

// Waiting for what happens in another process (a program under test, an X
// server, a compositor): the condition is looked at again and again until
// it holds or the time is up.

#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace testing_support {

// Whether the condition held within timeoutMs, looked at every stepMs.
inline bool Eventually(const std::function<bool()>& condition, int timeoutMs, int stepMs = 10)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (condition())
            return true;
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
    return condition();
}

}  // namespace testing_support

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include "support/throwaway_user.h"

namespace testing_support {

// Has the process run as the user, when one is given, once it starts.
inline void RunAs(QProcess& process, const ThrowawayUser* as)
{
    if (as) {
        process.setChildProcessModifier([as] {
            if (!as->BecomeForGood())
                ::_exit(126);
        });
    }
}

// Runs a command-line tool (xdotool, xclip, wl-paste, swaymsg, ...) to its
// end with the environment, gives it input, and gives what it printed,
// trimmed. exitCode, when given, receives its exit code (-1 when it did not
// finish in time). It runs as the user when one is given.
inline QString RunTool(const QProcessEnvironment& env, const QString& tool, const QStringList& arguments,
                       int* exitCode = nullptr, const QByteArray& input = {}, const ThrowawayUser* as = nullptr)
{
    constexpr int kTimeoutMs = 15000;
    QProcess process;
    process.setProcessEnvironment(env);
    RunAs(process, as);
    process.start(tool, arguments);
    if (!input.isEmpty()) {
        // Without an event loop, only a wait moves the bytes into the pipe.
        process.waitForStarted(kTimeoutMs);
        process.write(input);
        process.waitForBytesWritten(kTimeoutMs);
    }
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(kTimeoutMs);
    if (exitCode)
        *exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

}  // namespace testing_support

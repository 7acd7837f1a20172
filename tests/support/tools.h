#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testing_support {

// Runs a command-line tool (xdotool, xclip, wl-paste, swaymsg, ...) to its
// end with the environment, gives it input, and gives what it printed,
// trimmed. exitCode, when given, receives its exit code (-1 when it did not
// finish in time).
inline QString RunTool(const QProcessEnvironment& env, const QString& tool, const QStringList& arguments,
                       int* exitCode = nullptr, const QByteArray& input = {})
{
    constexpr int kTimeoutMs = 15000;
    QProcess process;
    process.setProcessEnvironment(env);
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

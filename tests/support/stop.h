#pragma once

// Stopping a helper that a test started (an input method, the
// accessibility bus) together with the processes it started in turn.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>

#include <vector>

#include "support/eventually.h"

namespace testing_support {

namespace detail {

inline constexpr int kStopTimeoutMs = 15000;

// The processes whose parent is pid, from /proc.
inline std::vector<qint64> ChildrenOf(qint64 pid)
{
    std::vector<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The parent is the second field after the name, which is in
        // parentheses and may hold blanks.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after[1].toLongLong() == pid)
            children.push_back(child);
    }
    return children;
}

}  // namespace detail

// Stops the process, and waits for the processes it started (ibus's engine,
// the accessibility bus's daemon) to end with it: they may write files in
// the test's folders as they go. One still there after the time is killed,
// by its process id.
inline void StopWithWhatItStarted(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const std::vector<qint64> children = detail::ChildrenOf(process.processId());
    process.terminate();
    if (!process.waitForFinished(detail::kStopTimeoutMs))
        process.kill();
    process.waitForFinished(detail::kStopTimeoutMs);
    for (const qint64 child : children) {
        const QString alive = QStringLiteral("/proc/%1").arg(child);
        if (!Eventually([&] { return !QFileInfo::exists(alive); }, detail::kStopTimeoutMs, 20))
            ::kill(static_cast<pid_t>(child), SIGKILL);
    }
}

}  // namespace testing_support

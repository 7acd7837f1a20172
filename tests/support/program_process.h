#pragma once

// The real program as a child process of a test, and what anyone can see of
// a running copy from outside: whether it listens for a later start.

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

#include "support/datadir.h"
#include "support/sanitizer_allowance.h"
#include "support/throwaway_user.h"
#include "support/tools.h"

namespace testing_support {

// The environment of a copy on the data directory, with its lock and socket
// in a runtime folder of its own (as on a machine of its own), its window
// on the X display, or offscreen when there is none.
inline QProcessEnvironment ProgramEnvironment(const std::string& dataHome, const QString& runtime,
                                              const QString& display = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataHome));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    return env;
}

inline QProcessEnvironment ProgramEnvironment(const DataDir& data, const QString& runtime,
                                              const QString& display = {})
{
    return ProgramEnvironment(data.Home(), runtime, display);
}

// The program, started with the environment and the arguments; killed when
// this goes, if it still runs. What it says on standard error goes to the
// test's own, or, with QProcess::SeparateChannels, is kept for Said(). It
// runs as the user when one is given (a member of a team on a machine of
// its own), else as the test does. The built program, unless another
// executable is given (a copy installed elsewhere).
class ProgramProcess
{
public:
    explicit ProgramProcess(const QProcessEnvironment& env, const QStringList& arguments = {},
                            QProcess::ProcessChannelMode errors = QProcess::ForwardedErrorChannel,
                            const ThrowawayUser* as = nullptr,
                            const QString& executable = QStringLiteral(TOVRIMO_EXECUTABLE))
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(errors);
        RunAs(m_process, as);
        m_process.start(executable, arguments);
        m_process.waitForStarted(kTimeoutMs);
    }
    ~ProgramProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    QProcess& Process() { return m_process; }
    const QProcess& Process() const { return m_process; }
    bool Running() const { return m_process.state() == QProcess::Running; }
    // Until it ends or the time is up: whether it ended, by itself.
    bool Ended() { return m_process.waitForFinished(kTimeoutMs) && m_process.exitStatus() == QProcess::NormalExit; }
    // All it has said on standard error so far.
    std::string Said()
    {
        m_said += m_process.readAllStandardError().toStdString();
        return m_said;
    }

private:
    static constexpr int kTimeoutMs = static_cast<int>(15000 * kTimeFactor);

    QProcess m_process;
    std::string m_said;
};

// Whether a copy listens in the folder (the socket file of a killed copy
// stays behind, and answers no one).
inline bool Listening(const QString& folder)
{
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.socket")}, QDir::System)) {
        QLocalSocket socket;
        socket.connectToServer(folder + QLatin1Char('/') + name);
        if (socket.waitForConnected(100))
            return true;
    }
    return false;
}

}  // namespace testing_support

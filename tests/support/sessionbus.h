#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

// A D-Bus session bus of the test's own, as a desktop session has one:
// input methods and the accessibility bus are found on it. Unlike a
// desktop's, it starts no service when a name is asked for: an input method
// asked for before it has taken its name would otherwise be started a
// second time, with the user's settings, and take the name from the one
// the test started. Stopped by its process id when this goes.
class SessionBus
{
public:
    SessionBus()
    {
        const QString config = m_folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(kConfig) < 0)
            return;
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(kTimeoutMs))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(kTimeoutMs)) {
        }
        m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    }
    ~SessionBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(kTimeoutMs))
            m_daemon.kill();
        m_daemon.waitForFinished(kTimeoutMs);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    const QString& Address() const { return m_address; }

private:
    static constexpr int kTimeoutMs = 15000;
    // A session bus as Debian's session.conf makes it, without the
    // folders of services to start.
    static constexpr const char* kConfig =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:tmpdir=/tmp</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

}  // namespace testing_support

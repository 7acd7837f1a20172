#include "support/xserver.h"

#include "support/tools.h"

#include <QProcessEnvironment>

namespace testing_support {

namespace {

constexpr int kTimeoutMs = 15000;

}  // namespace

XServer::XServer()
{
    // -displayfd 1: the server takes the first free display and prints its
    // number once it accepts connections. -noreset: a server resets when
    // its last client leaves, and refuses connections meanwhile; a test
    // that starts the program again and again would meet that.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(kTimeoutMs))
        return;
    QByteArray printed;
    while (!printed.contains('\n') && m_server.waitForReadyRead(kTimeoutMs))
        printed += m_server.readAllStandardOutput();
    bool ok = false;
    const int number = printed.trimmed().toInt(&ok);
    if (ok)
        m_display = QStringLiteral(":%1").arg(number);
}

XServer::~XServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(kTimeoutMs))
            m_server.kill();
        m_server.waitForFinished();
    }
}

QString RunOnDisplay(const QString& display, const QString& tool, const QStringList& arguments, int* exitCode,
                     const QByteArray& input)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    return RunTool(env, tool, arguments, exitCode, input);
}

}  // namespace testing_support

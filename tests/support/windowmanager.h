#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "support/eventually.h"
#include "support/xserver.h"

namespace testing_support {

// Openbox on an X server of the test's own, as a desktop puts a frame
// around each window; stopped when this goes.
class WindowManager
{
public:
    explicit WindowManager(const QString& display)
        : m_display(display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_manager.setProcessEnvironment(env);
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        m_manager.waitForStarted(kTimeoutMs);
    }
    ~WindowManager()
    {
        m_manager.terminate();
        if (!m_manager.waitForFinished(kTimeoutMs)) {
            m_manager.kill();
            m_manager.waitForFinished();
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Whether it manages the screen: only a window manager tells the
    // number of desktops.
    bool Ready() const
    {
        return Eventually(
            [this] {
                int exitCode = -1;
                RunOnDisplay(m_display, QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}, &exitCode);
                return exitCode == 0;
            },
            kTimeoutMs, 50);
    }

private:
    static constexpr int kTimeoutMs = 15000;

    QString m_display;
    QProcess m_manager;
};

}  // namespace testing_support

#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "support/throwaway_user.h"

namespace testing_support {

// A headless Wayland compositor of the test's own: sway with its headless
// backend, one output of 1280 x 1024, every window floating at the size it
// asks for, and server-drawn title bars and borders. Sway will not run as
// root: it runs as a user made for the test, and the test, as root, reaches
// its socket all the same. A headless compositor has no input devices: a
// virtual pointer of the test's own stands for the mouse, and wtype for the
// keyboard.
class WaylandServer
{
public:
    static constexpr QSize kOutput{1280, 1024};

    WaylandServer();
    ~WaylandServer();
    WaylandServer(const WaylandServer&) = delete;
    WaylandServer& operator=(const WaylandServer&) = delete;

    // Why the compositor does not run, or empty when it does.
    const QString& Failure() const { return m_failure; }
    // The absolute path of its socket, for WAYLAND_DISPLAY.
    QString Display() const;
    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR's stand-in for tools run as root.
    QProcessEnvironment ToolEnvironment() const;

    // Runs a tool on this compositor and gives what it printed, trimmed.
    QString Run(const QString& tool, const QStringList& arguments, int* exitCode = nullptr,
                const QByteArray& input = {}) const;
    // A sway command ("[pid=12] resize set 800 600"); true when sway did it.
    bool Command(const QString& command) const;
    // The window of a process as sway has it: its node in sway's tree; the
    // one with that title, when given.
    std::optional<QJsonObject> Window(qint64 pid, const QString& title = {}) const;
    // The client area of that window in the output's coordinates.
    std::optional<QRect> ClientArea(qint64 pid) const;

    // The virtual pointer: moves to a point of the output and clicks.
    void Click(QPoint at, int button = 1);
    // A new activation token, as a launcher gets one for the program it
    // starts.
    QString ActivationToken();

private:
    QString Input(const QString& command);

    ThrowawayUser m_user;
    QString m_root;
    QProcess m_sway;
    QProcess m_input;
    QString m_failure;
};

}  // namespace testing_support

/*
 * Starts sway with its headless backend as a throwaway user, inside a private temporary folder,
 * and waits until its Wayland and IPC sockets appear; only then does it start the virtual-pointer
 * helper and wait for that helper to print "ready". Tools reach the compositor through
 * ToolEnvironment, which points WAYLAND_DISPLAY and SWAYSOCK at sockets in that folder. Command
 * and Window call swaymsg and parse its JSON, while Click and ActivationToken talk to the helper
 * one line at a time through Input. The constructor stops at the first failure and keeps the
 * reason in m_failure, so later members may stay unstarted; the destructor stops whatever runs and
 * removes the folder.
 */
#include "support/waylandserver.h"

#include "support/eventually.h"
#include "support/tools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace testing_support {

namespace {

// Used for process start, socket waits and every helper reply alike.
constexpr int kTimeoutMs = 15000;

// Floating windows keep the size they ask for, and with Xwayland off only Wayland clients show up
// in the tree.
const char* const kConfig =
    "output HEADLESS-1 resolution 1280x1024\n"
    "xwayland disable\n"
    "default_border normal\n"
    "for_window [app_id=\".*\"] floating enable\n"
    // A window asked to come to the front with a valid token gets the focus.
    "focus_on_window_activation focus\n";

// The node whose pid is pid, and whose name is title when one is given,
// depth first.
std::optional<QJsonObject> FindNode(const QJsonObject& node, qint64 pid, const QString& title)
{
    // A node without a pid reads as -1, so it never matches a real process.
    if (node.value(QStringLiteral("pid")).toInteger(-1) == pid &&
        (title.isEmpty() || node.value(QStringLiteral("name")).toString() == title))
        return node;
    // Both lists are searched, since the configuration makes every application window floating.
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            if (std::optional<QJsonObject> found = FindNode(child.toObject(), pid, title))
                return found;
        }
    }
    return std::nullopt;
}

QRect RectOf(const QJsonObject& node, const char* name)
{
    const QJsonObject rect = node.value(QLatin1String(name)).toObject();
    // A missing key reads as 0, so a node without that rectangle gives an empty rectangle at the
    // origin.
    return QRect(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                 rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt());
}

bool WaitUntil(const std::function<bool()>& condition)
{
    return Eventually(condition, kTimeoutMs, 20);
}

}  // namespace

WaylandServer::WaylandServer()
{
    if (!m_user.Made()) {
        m_failure = QStringLiteral("sway refuses to run as root, and only root can make a user to run it");
        return;
    }
    // A folder the user owns, for its home, its runtime folder and the
    // configuration; the test reaches into it as root.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/tovrimo-sway-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created path afterwards.
    if (!::mkdtemp(pattern.data())) {
        m_failure = QStringLiteral("no folder for the compositor");
        return;
    }
    m_root = QString::fromLocal8Bit(pattern);
    QDir(m_root).mkpath(QStringLiteral("run"));
    QFile config(m_root + QStringLiteral("/config"));
    config.open(QIODevice::WriteOnly);
    config.write(kConfig);
    config.close();
    // The compositor's user must own all three; the first refusal stops setup.
    for (const QString& path : {m_root, m_root + QStringLiteral("/run"), m_root + QStringLiteral("/config")}) {
        if (::chown(path.toLocal8Bit().constData(), m_user.Uid(), m_user.Gid()) != 0) {
            m_failure = QStringLiteral("cannot give %1 to the compositor's user").arg(path);
            return;
        }
    }
    ::chmod((m_root + QStringLiteral("/run")).toLocal8Bit().constData(), 0700);

    // The environment starts empty apart from PATH, so the test's own display and session settings
    // cannot reach sway.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), m_root);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/run"));
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    m_sway.setProcessEnvironment(env);
    m_sway.setStandardOutputFile(QProcess::nullDevice());
    m_sway.setStandardErrorFile(m_root + QStringLiteral("/sway.log"));
    const uid_t uid = m_user.Uid();
    const gid_t gid = m_user.Gid();
    // Runs in the child before exec: the groups and gid are dropped first, because once setuid has
    // left root they can no longer be changed. Exit code 127 keeps sway from running as root.
    m_sway.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    });
    m_sway.start(QStringLiteral("sway"), {QStringLiteral("-c"), m_root + QStringLiteral("/config")});
    if (!m_sway.waitForStarted(kTimeoutMs)) {
        m_failure = QStringLiteral("sway does not start: %1").arg(m_sway.errorString());
        return;
    }
    // QDir::System is needed so the socket files are listed at all.
    const bool listening = WaitUntil([&] {
        return QFile::exists(Display()) &&
               !QDir(m_root + QStringLiteral("/run")).entryList({QStringLiteral("sway-ipc.*")}, QDir::System).isEmpty();
    });
    if (!listening) {
        m_failure = QStringLiteral("sway does not listen; see %1/sway.log").arg(m_root);
        return;
    }

    m_input.setProcessEnvironment(ToolEnvironment());
    // The helper gets the output's size and answers "ready" once its pointer exists.
    m_input.start(QStringLiteral(WAYLAND_INPUT),
                  {QString::number(kOutput.width()), QString::number(kOutput.height())});
    if (!m_input.waitForStarted(kTimeoutMs) || !m_input.waitForReadyRead(kTimeoutMs) ||
        m_input.readLine().trimmed() != "ready")
        m_failure = QStringLiteral("no virtual pointer: %1").arg(QString::fromLocal8Bit(m_input.readAllStandardError()));
}

WaylandServer::~WaylandServer()
{
    // The helper is stopped before sway; each process is killed if terminate has no effect within
    // the timeout.
    for (QProcess* process : {&m_input, &m_sway}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(kTimeoutMs))
                process->kill();
            process->waitForFinished(kTimeoutMs);
        }
    }
    // Empty when no user could be made or mkdtemp failed, so there is nothing to remove.
    if (!m_root.isEmpty())
        QDir(m_root).removeRecursively();
}

QString WaylandServer::Display() const
{
    return m_root + QStringLiteral("/run/wayland-1");
}

QProcessEnvironment WaylandServer::ToolEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY, tools cannot fall back to an X server.
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), Display());
    // Sway picks the IPC socket's name, so it is found by pattern; when there is none, SWAYSOCK
    // stays unset.
    const QStringList ipc = QDir(m_root + QStringLiteral("/run")).entryList({QStringLiteral("sway-ipc.*")}, QDir::System);
    if (!ipc.isEmpty())
        env.insert(QStringLiteral("SWAYSOCK"), m_root + QStringLiteral("/run/") + ipc.first());
    return env;
}

QString WaylandServer::Run(const QString& tool, const QStringList& arguments, int* exitCode,
                           const QByteArray& input) const
{
    return RunTool(ToolEnvironment(), tool, arguments, exitCode, input);
}

bool WaylandServer::Command(const QString& command) const
{
    // With -r, swaymsg prints a JSON array with one result per command; empty or unparsable output
    // gives an empty array.
    const QJsonArray results =
        QJsonDocument::fromJson(Run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), command}).toUtf8()).array();
    if (results.isEmpty())
        return false;
    // All must succeed: "[pid=12] resize set 800 600; move position 0 0" is true only if both
    // parts were done.
    for (const QJsonValue& result : results) {
        if (!result.toObject().value(QStringLiteral("success")).toBool())
            return false;
    }
    return true;
}

std::optional<QJsonObject> WaylandServer::Window(qint64 pid, const QString& title) const
{
    const QJsonObject tree =
        QJsonDocument::fromJson(
            Run(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")}).toUtf8())
            .object();
    return FindNode(tree, pid, title);
}

std::optional<QRect> WaylandServer::ClientArea(qint64 pid) const
{
    // Without a title, the first node of the process found depth first.
    const std::optional<QJsonObject> node = Window(pid);
    if (!node)
        return std::nullopt;
    const QRect container = RectOf(*node, "rect");
    const QRect client = RectOf(*node, "window_rect");
    // window_rect is relative to the container: rect at (100,50) with window_rect (2,30,800,600)
    // gives (102,80,800,600).
    return client.translated(container.topLeft());
}

QString WaylandServer::Input(const QString& command)
{
    // The helper reads one command per line and answers with one line.
    m_input.write(command.toUtf8() + '\n');
    m_input.waitForBytesWritten(kTimeoutMs);
    // Waits until a whole line has arrived or a wait times out; after a timeout readLine may give
    // a partial line or nothing.
    while (!m_input.canReadLine() && m_input.waitForReadyRead(kTimeoutMs)) {
    }
    return QString::fromUtf8(m_input.readLine()).trimmed();
}

void WaylandServer::Click(QPoint at, int button)
{
    Input(QStringLiteral("move %1 %2").arg(at.x()).arg(at.y()));
    // Let the window see the pointer arrive before the press.
    QThread::msleep(50);
    Input(QStringLiteral("press %1").arg(button));
    Input(QStringLiteral("release %1").arg(button));
}

QString WaylandServer::ActivationToken()
{
    const QString answer = Input(QStringLiteral("token"));
    // "token X" gives X; mid(6) skips "token " itself. Any other answer gives an empty string.
    return answer.startsWith(QLatin1String("token ")) ? answer.mid(6) : QString();
}

}  // namespace testing_support

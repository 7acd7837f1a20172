/*
 * Gives a test a private AT-SPI stack and reads the program through it. The constructor starts the
 * bus launcher on the test's session bus, polls until that bus answers GetAddress with a unix:
 * address, then sets the two status properties a screen reader sets. A step that fails leaves its
 * reason in m_failure and stops the constructor. Every later query runs the pyatspi tool as a
 * separate process under ToolEnvironment and parses its standard output as JSON.
 */
#include "support/screenreader.h"

#include <QJsonDocument>

#include "support/eventually.h"
#include "support/stop.h"
#include "support/tools.h"

namespace testing_support {

namespace {

// One limit for the launcher starting, the bus being offered, a tree appearing and the menu tool
// finishing or printing its first line.
constexpr int kTimeoutMs = 15000;
// Debian's, with pyatspi: not one that a user's PATH puts before it.
constexpr const char* kPython = "/usr/bin/python3";
// How long the tool listens for the menus that a gesture shows.
constexpr double kMenuSeconds = 2.5;

}  // namespace

ScreenReader::ScreenReader()
{
    // Without a temporary home or a session bus address the launcher has no bus to join, so the
    // object stays unusable and Failure says why.
    if (!m_home.isValid() || m_bus.Address().isEmpty()) {
        m_failure = QStringLiteral("no session bus");
        return;
    }
    // The launcher starts the accessibility bus, with its socket in the
    // runtime folder, and offers it on the session bus.
    m_launcher.setProcessEnvironment(ToolEnvironment());
    m_launcher.setStandardOutputFile(QProcess::nullDevice());
    m_launcher.setStandardErrorFile(m_home.filePath(QStringLiteral("launcher.log")));
    m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
    const QStringList bus{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                          QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus")};
    // If the launcher never starts, the bus is not polled; otherwise dbus-send is retried every 50
    // ms until its reply holds a unix: address or the limit passes.
    const bool offered = m_launcher.waitForStarted(kTimeoutMs) && Eventually(
        [&] {
            return RunTool(ToolEnvironment(), QStringLiteral("dbus-send"), bus + QStringList{QStringLiteral("org.a11y.Bus.GetAddress")})
                .contains(QLatin1String("unix:"));
        },
        kTimeoutMs, 50);
    if (!offered) {
        m_failure = QStringLiteral("no accessibility bus; see %1/launcher.log").arg(m_home.path());
        // Keeps the home, and launcher.log in it, after the test, so the path in the message still
        // exists.
        m_home.setAutoRemove(false);
        return;
    }
    // As a screen reader does when it starts: programs then speak AT-SPI.
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
        int exitCode = -1;
        RunTool(ToolEnvironment(), QStringLiteral("dbus-send"),
                bus + QStringList{QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                                  QStringLiteral("string:org.a11y.Status"),
                                  QStringLiteral("string:") + QLatin1String(property),
                                  QStringLiteral("variant:boolean:true")},
                &exitCode);
        // Any exit code but 0, the starting -1 included, counts as a failure; both properties are
        // tried either way.
        if (exitCode != 0)
            m_failure = QStringLiteral("the accessibility bus does not switch on");
    }
}

ScreenReader::~ScreenReader()
{
    StopWithWhatItStarted(m_launcher);
}

QProcessEnvironment ScreenReader::ToolEnvironment() const
{
    // Starts empty rather than from this process, so only these variables reach the tools; PATH is
    // copied so dbus-send is found.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    // The runtime folder is the temporary home too, so the bus socket lands in it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
    // The launcher keeps "a screen reader is on" in GSettings; no dconf
    // service here.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

QStringList ScreenReader::ProgramEnvironment() const
{
    return {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus.Address()};
}

std::optional<QJsonObject> ScreenReader::Tree(qint64 pid) const
{
    std::optional<QJsonObject> tree;
    // The program registers with the accessibility bus as it starts.
    Eventually(
        [&] {
            int exitCode = -1;
            const QString printed = RunTool(ToolEnvironment(), QString::fromLatin1(kPython),
                                            {QStringLiteral(ATSPI_TOOL), QStringLiteral("tree"), QString::number(pid)},
                                            &exitCode);
            const QJsonObject read = QJsonDocument::fromJson(printed.toUtf8()).object();
            // Children appear only once a window shows; until then polling goes on every 100 ms
            // for up to the limit.
            if (exitCode == 0 && !read.value(QStringLiteral("children")).toArray().isEmpty())
                tree = read;
            return tree.has_value();
        },
        kTimeoutMs, 100);
    return tree;
}

std::optional<QJsonArray> ScreenReader::Press(qint64 pid, const QString& role, const QString& name) const
{
    int exitCode = -1;
    const QString printed = RunTool(ToolEnvironment(), QString::fromLatin1(kPython),
                                    {QStringLiteral(ATSPI_TOOL), QStringLiteral("press"), QString::number(pid), role, name},
                                    &exitCode);
    // A non-zero exit stands for no such object; output that is not a JSON array gives an empty
    // array rather than nothing.
    if (exitCode != 0)
        return std::nullopt;
    return QJsonDocument::fromJson(printed.toUtf8()).array();
}

QJsonArray ScreenReader::MenusShown(const std::function<void()>& during) const
{
    QProcess tool;
    tool.setProcessEnvironment(ToolEnvironment());
    // Started before during runs, so no menu that during brings up is missed.
    tool.start(QString::fromLatin1(kPython), {QStringLiteral(ATSPI_TOOL), QStringLiteral("menus"), QString::number(kMenuSeconds)});
    // Listening once it says so.
    while (tool.waitForReadyRead(kTimeoutMs) && !tool.canReadLine()) {
    }
    // If no full line came within the limit, or the first line was not ready, during never runs
    // and the result is empty.
    if (tool.readLine().trimmed() != "ready")
        return {};
    during();
    tool.waitForFinished(kTimeoutMs);
    // Read only after the tool exits, so everything it printed after ready is parsed as one JSON
    // array.
    return QJsonDocument::fromJson(tool.readAllStandardOutput()).array();
}

}  // namespace testing_support

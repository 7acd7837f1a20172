#include "support/inputmethod.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <signal.h>

#include <vector>

#include "support/eventually.h"
#include "support/tools.h"

namespace testing_support {

namespace {

constexpr int kTimeoutMs = 15000;

// fcitx5: pinyin after the keyboard, and every new input context on
// pinyin from the start, as a user who switched it on once has it.
const char* const kFcitxProfile =
    "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
    "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
    "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
    "[GroupOrder]\n0=Default\n";
const char* const kFcitxConfig = "[Behavior]\nActiveByDefault=True\nShareInputState=All\n";
// No network here: the candidates are those of the local dictionary.
const char* const kFcitxPinyin = "CloudPinyinEnabled=False\n";
// Only what typing pinyin over D-Bus needs: no window system of its own
// (Qt's plugin shows the candidates), no other frontend.
const char* const kFcitxAddons = "dbus,dbusfrontend,keyboard,pinyin,punctuation";

bool WriteFile(const QString& path, const char* text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) >= 0;
}

// The processes whose parent is pid, from /proc.
std::vector<qint64> ChildrenOf(qint64 pid)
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

// Stops the process, and waits for the processes it started (ibus's
// engine and settings store) to end with it: they write their files as
// they go, and the home folder is removed only after them.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const std::vector<qint64> children = ChildrenOf(process.processId());
    process.terminate();
    if (!process.waitForFinished(kTimeoutMs))
        process.kill();
    process.waitForFinished(kTimeoutMs);
    for (const qint64 child : children) {
        const QString alive = QStringLiteral("/proc/%1").arg(child);
        if (!Eventually([&] { return !QFileInfo::exists(alive); }, kTimeoutMs, 20))
            ::kill(static_cast<pid_t>(child), SIGKILL);
    }
}

}  // namespace

InputMethod::InputMethod(Kind kind)
    : m_kind(kind)
{
    if (!m_home.isValid()) {
        m_failure = QStringLiteral("no home folder for the input method");
        return;
    }
    if (!StartBus())
        return;
    if (kind == Kind::Fcitx5)
        StartFcitx5();
    else
        StartIBus();
}

InputMethod::~InputMethod()
{
    Stop(m_daemon);
    Stop(m_bus);
}

bool InputMethod::StartBus()
{
    m_bus.setProcessEnvironment(OwnEnvironment());
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(kTimeoutMs)) {
        m_failure = QStringLiteral("dbus-daemon does not start");
        return false;
    }
    while (!m_bus.canReadLine() && m_bus.waitForReadyRead(kTimeoutMs)) {
    }
    m_busAddress = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    if (m_busAddress.isEmpty())
        m_failure = QStringLiteral("dbus-daemon gives no address");
    return m_failure.isEmpty();
}

QProcessEnvironment InputMethod::OwnEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral(".cache")));
    // ibus keeps its settings in GSettings; no dconf service here.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    if (!m_busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    if (!m_ibusAddress.isEmpty())
        env.insert(QStringLiteral("IBUS_ADDRESS"), m_ibusAddress);
    return env;
}

QString InputMethod::Tool(const QString& tool, const QStringList& arguments) const
{
    return RunTool(OwnEnvironment(), tool, arguments);
}

bool InputMethod::StartFcitx5()
{
    const QString config = m_home.filePath(QStringLiteral(".config/fcitx5/"));
    if (!WriteFile(config + QStringLiteral("profile"), kFcitxProfile) ||
        !WriteFile(config + QStringLiteral("config"), kFcitxConfig) ||
        !WriteFile(config + QStringLiteral("conf/pinyin.conf"), kFcitxPinyin)) {
        m_failure = QStringLiteral("cannot write fcitx5's settings");
        return false;
    }
    m_daemon.setProcessEnvironment(OwnEnvironment());
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(m_home.filePath(QStringLiteral("fcitx5.log")));
    m_daemon.start(QStringLiteral("fcitx5"), {QStringLiteral("--keep"), QStringLiteral("--disable=all"),
                                             QStringLiteral("--enable=") + QLatin1String(kFcitxAddons)});
    // Ready once it answers on the bus with pinyin as its input method.
    if (!m_daemon.waitForStarted(kTimeoutMs) ||
        !Eventually([this] { return Tool(QStringLiteral("fcitx5-remote"), {QStringLiteral("-n")}) == QLatin1String("pinyin"); },
                    kTimeoutMs, 50)) {
        m_failure = QStringLiteral("fcitx5 does not answer; see %1/fcitx5.log").arg(m_home.path());
        m_home.setAutoRemove(false);
        return false;
    }
    return true;
}

bool InputMethod::StartIBus()
{
    const QString socket = m_home.filePath(QStringLiteral("ibus-socket"));
    m_daemon.setProcessEnvironment(OwnEnvironment());
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(m_home.filePath(QStringLiteral("ibus.log")));
    m_daemon.start(QStringLiteral("ibus-daemon"),
                   {QStringLiteral("--panel=disable"), QStringLiteral("--emoji-extension=disable"),
                    QStringLiteral("--config=/usr/libexec/ibus-memconf"), QStringLiteral("--address=unix:path=") + socket});
    // The daemon tells its address in a file of its configuration folder,
    // where its clients look for it.
    const QDir busFiles(m_home.filePath(QStringLiteral(".config/ibus/bus")));
    const bool listening = m_daemon.waitForStarted(kTimeoutMs) && Eventually(
        [&] {
            for (const QString& name : busFiles.entryList(QDir::Files)) {
                QFile file(busFiles.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                for (const QByteArray& line : file.readAll().split('\n')) {
                    if (line.startsWith("IBUS_ADDRESS=")) {
                        m_ibusAddress = QString::fromLocal8Bit(line.mid(13)).trimmed();
                        m_ibusAddressFile = file.fileName();
                    }
                }
            }
            return !m_ibusAddress.isEmpty();
        },
        kTimeoutMs, 50);
    // libpinyin for every input context, as the user chose it once.
    const bool ready = listening && Eventually(
        [this] {
            Tool(QStringLiteral("ibus"), {QStringLiteral("engine"), QStringLiteral("libpinyin")});
            return Tool(QStringLiteral("ibus"), {QStringLiteral("engine")}) == QLatin1String("libpinyin");
        },
        kTimeoutMs, 100);
    if (!ready) {
        m_failure = QStringLiteral("ibus does not answer with libpinyin; see %1/ibus.log").arg(m_home.path());
        m_home.setAutoRemove(false);
        return false;
    }
    return true;
}

QStringList InputMethod::ProgramEnvironment() const
{
    QStringList env{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_busAddress};
    if (m_kind == Kind::Fcitx5) {
        env << QStringLiteral("QT_IM_MODULE=fcitx");
    } else {
        env << QStringLiteral("QT_IM_MODULE=ibus") << QStringLiteral("IBUS_ADDRESS_FILE=") + m_ibusAddressFile;
    }
    return env;
}

}  // namespace testing_support

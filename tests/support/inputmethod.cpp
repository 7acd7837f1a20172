#include "support/inputmethod.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>


#include "support/eventually.h"
#include "support/stop.h"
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

}  // namespace

InputMethod::InputMethod(Kind kind)
    : m_kind(kind)
{
    if (!m_home.isValid()) {
        m_failure = QStringLiteral("no home folder for the input method");
        return;
    }
    if (m_bus.Address().isEmpty()) {
        m_failure = QStringLiteral("no D-Bus session bus");
        return;
    }
    if (kind == Kind::Fcitx5)
        StartFcitx5();
    else
        StartIBus();
}

InputMethod::~InputMethod()
{
    StopWithWhatItStarted(m_daemon);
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
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.Address());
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
    // Ready once it answers on the bus with pinyin as its input method, and
    // has loaded pinyin: keys that come while it loads pass through as
    // Latin letters.
    const auto log = [this] {
        QFile file(m_home.filePath(QStringLiteral("fcitx5.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    if (!m_daemon.waitForStarted(kTimeoutMs) ||
        !Eventually(
            [&] {
                return Tool(QStringLiteral("fcitx5-remote"), {QStringLiteral("-n")}) == QLatin1String("pinyin") &&
                       log().contains("Loaded addon pinyin");
            },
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

bool InputMethod::WaitUntilServing()
{
    // ibus's plugin has its input context from the start.
    if (m_kind != Kind::Fcitx5)
        return true;
    // fcitx5 lists its input contexts, "IC [id] program:...", and makes
    // one for each window once a box in it has the focus.
    static const QRegularExpression context(QStringLiteral("IC \\[(\\w+)\\]"));
    return Eventually(
        [this] {
            const QString listed = Tool(QStringLiteral("dbus-send"),
                                        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                         QStringLiteral("--dest=org.fcitx.Fcitx5"), QStringLiteral("/controller"),
                                         QStringLiteral("org.fcitx.Fcitx.Controller1.DebugInfo")});
            bool added = false;
            for (const QRegularExpressionMatch& match : context.globalMatch(listed)) {
                if (!m_served.contains(match.captured(1))) {
                    m_served << match.captured(1);
                    added = true;
                }
            }
            return added;
        },
        kTimeoutMs, 20);
}

QStringList InputMethod::ProgramEnvironment() const
{
    QStringList env{QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + m_bus.Address()};
    if (m_kind == Kind::Fcitx5) {
        env << QStringLiteral("QT_IM_MODULE=fcitx");
    } else {
        env << QStringLiteral("QT_IM_MODULE=ibus") << QStringLiteral("IBUS_ADDRESS_FILE=") + m_ibusAddressFile;
    }
    return env;
}

}  // namespace testing_support

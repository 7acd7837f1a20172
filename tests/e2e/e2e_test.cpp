// Tovrimo as a user meets it: the built program, copied into a folder of its
// own with a DATA folder beside it, run in an X server and under a Wayland
// compositor of the test's own and driven from outside. Results are read
// only from outside: the files, the clipboard, the window and the exit code.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "storage/conflicts.h"
#include "storage/entries.h"
#include "storage/settings.h"
#include "support/datadir.h"
#include "support/eventually.h"
#include "support/inputmethod.h"
#include "support/program_process.h"
#include "support/screenreader.h"
#include "support/syncthing_pair.h"
#include "support/waylandserver.h"
#include "support/windowmanager.h"
#include "support/xserver.h"
#include "support/texts.h"

namespace {

using namespace testing_support::texts;

using testing_support::EntryFile;
using testing_support::InputMethod;
using testing_support::SettingsFile;
using testing_support::WaylandServer;
using testing_support::WindowManager;
using testing_support::XServer;

constexpr int kTimeoutMs = 15000;

const std::string S(storage::kEntrySeparator);

// Where the controls stand in a 700 x 400 window, in its client area.
constexpr QPoint kEntryListTopLeft{16, 40};
constexpr QPoint kAddButton{561, 48};
constexpr QPoint kModifyButton{610, 48};
constexpr QPoint kContentBox{600, 150};
constexpr QPoint kFolderHeaders{40, 14};

QString Decode(const std::string& gbk)
{
    QStringDecoder decoder("GB18030");
    return decoder.decode(QByteArray::fromStdString(gbk));
}

// A portable installation in a temporary folder: the executable with DATA
// beside it, and a home and runtime folder of its own.
class Installation
{
public:
    Installation()
    {
        QDir root(m_root.path());
        root.mkpath(QStringLiteral("app/DATA"));
        root.mkpath(QStringLiteral("home"));
        root.mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(QStringLiteral(TOVRIMO_EXECUTABLE), Path("app/tovrimo"));
    }

    QString Path(const char* relative) const { return m_root.filePath(QString::fromUtf8(relative)); }
    std::string Data(const std::string& name) const { return Path("app/DATA").toStdString() + "/" + name; }

    void Write(const std::string& name, const std::string& bytes) const
    {
        QFile file(QString::fromStdString(Data(name)));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    std::string Read(const std::string& name) const
    {
        QFile file(QString::fromStdString(Data(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    // Every file in DATA with its bytes.
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files;
        for (const QString& name : QDir(Path("app/DATA")).entryList(QDir::Files | QDir::Hidden))
            files[name.toStdString()] = Read(name.toStdString());
        return files;
    }

private:
    QTemporaryDir m_root;
};

// Waits until the condition holds; false when it never did.
bool Eventually(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs)
{
    return testing_support::Eventually(condition, timeoutMs, 50);
}

// The desktop the program runs on: an X server of the test's own, driven
// with xdotool and read with xclip, or a headless Wayland compositor,
// driven with a virtual pointer and wtype and read with swaymsg and
// wl-paste. Points are in the window's client area.
enum class Kind
{
    X11,
    Wayland,
};

class Desktop
{
public:
    // Under X11 `framed` adds a window manager, which frames each window.
    explicit Desktop(Kind kind, bool framed = false) : m_kind(kind)
    {
        if (kind == Kind::Wayland) {
            m_wayland = std::make_unique<WaylandServer>();
            return;
        }
        m_x = std::make_unique<XServer>();
        if (framed && !m_x->Display().isEmpty())
            m_manager = std::make_unique<WindowManager>(m_x->Display());
    }

    Kind GetKind() const { return m_kind; }
    XServer& X() { return *m_x; }
    WaylandServer& Wayland() { return *m_wayland; }

    QString Failure() const
    {
        if (m_x && m_x->Display().isEmpty())
            return QStringLiteral("Xvfb did not start");
        if (m_manager && !m_manager->Ready())
            return QStringLiteral("openbox does not manage the screen");
        return m_x ? QString() : m_wayland->Failure();
    }

    // What the program needs to reach this desktop.
    void Prepare(QProcessEnvironment& env) const
    {
        if (m_x) {
            env.insert(QStringLiteral("DISPLAY"), m_x->Display());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_wayland->Display());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        }
    }

    // Runs a tool on this desktop and gives what it printed.
    QString Run(const QString& tool, const QStringList& arguments, int* exitCode = nullptr) const
    {
        return m_x ? m_x->Run(tool, arguments, exitCode) : m_wayland->Run(tool, arguments, exitCode);
    }

    // Waits until the process shows its main window; its title, or empty.
    QString WaitForWindow(qint64 pid)
    {
        if (m_x) {
            const QString window = XWindow(pid);
            return window.isEmpty() ? QString()
                                    : m_x->Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window});
        }
        QString title;
        Eventually([&] {
            const std::optional<QJsonObject> node = m_wayland->Window(pid);
            title = node && node->value(QStringLiteral("visible")).toBool()
                        ? node->value(QStringLiteral("name")).toString()
                        : QString();
            return !title.isEmpty();
        });
        return title;
    }

    // Whether the process shows a window with that title, within the time.
    bool Shows(qint64 pid, const QString& title)
    {
        return Eventually([&] {
            if (m_wayland) {
                const std::optional<QJsonObject> node = m_wayland->Window(pid, title);
                return node && node->value(QStringLiteral("visible")).toBool();
            }
            return !m_x->Run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                              QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                              QLatin1Char('^') + title + QLatin1Char('$')})
                        .isEmpty();
        });
    }

    // The size of the window as the window system has it: under X11
    // without a window manager its client area is all of it; sway tells
    // the size of what the program draws, its own title bar included.
    QSize Size(qint64 pid)
    {
        if (m_wayland) {
            const std::optional<QRect> area = m_wayland->ClientArea(pid);
            return area ? area->size() : QSize();
        }
        const QString shell = m_x->Run(QStringLiteral("xdotool"),
                                       {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), XWindow(pid)});
        QSize size;
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WIDTH=")))
                size.setWidth(line.mid(6).toInt());
            if (line.startsWith(QLatin1String("HEIGHT=")))
                size.setHeight(line.mid(7).toInt());
        }
        return size;
    }

    void Click(qint64 pid, QPoint at, int button = 1)
    {
        if (m_wayland) {
            if (const std::optional<QRect> area = m_wayland->ClientArea(pid))
                m_wayland->Click(area->topLeft() + at, button);
            return;
        }
        m_x->Run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QStringLiteral("--window"), XWindow(pid), QString::number(at.x()),
                  QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
    }

    // Under X11: puts the window's top-left corner there, so that two
    // windows on one screen do not lie over each other.
    void Move(qint64 pid, QPoint to)
    {
        m_x->Run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"), XWindow(pid),
                                             QString::number(to.x()), QString::number(to.y())});
    }

    // Keys by their X names, "ctrl+a" for a key with modifiers. Under X11
    // without a window manager they go to the window under the pointer;
    // under Wayland to the window that has the focus.
    void Keys(const QStringList& keys)
    {
        if (m_x) {
            QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")};
            m_x->Run(QStringLiteral("xdotool"), arguments + keys);
            return;
        }
        // wtype's keyboard is new to the window each time: the window
        // takes it up before the first key and types the last before it goes.
        QStringList arguments{QStringLiteral("-s"), QStringLiteral("300")};
        for (const QString& key : keys) {
            // A character is typed as text: wtype's keyboard has no Shift
            // level for a capital.
            if (key.size() == 1) {
                arguments << key << QStringLiteral("-s") << QStringLiteral("50");
                continue;
            }
            QStringList parts = key.split(QLatin1Char('+'));
            const QString last = parts.takeLast();
            for (const QString& modifier : parts)
                arguments << QStringLiteral("-M") << modifier;
            arguments << QStringLiteral("-k") << last;
            for (const QString& modifier : parts)
                arguments << QStringLiteral("-m") << modifier;
            arguments << QStringLiteral("-s") << QStringLiteral("50");
        }
        arguments << QStringLiteral("-s") << QStringLiteral("100");
        m_wayland->Run(QStringLiteral("wtype"), arguments);
    }

    // What the clipboard holds as UTF-8 text; empty when nobody owns it.
    QString Clipboard() const
    {
        if (m_x)
            return RawOutput(QStringLiteral("xclip"),
                             {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                              QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
        return RawOutput(QStringLiteral("wl-paste"),
                         {QStringLiteral("--no-newline"), QStringLiteral("--type"), QStringLiteral("text")});
    }

    // A program that owns the clipboard with what it reads, until killed.
    void StartClipboardOwner(QProcess& owner) const
    {
        owner.setProcessEnvironment(ToolEnvironment());
        if (m_x)
            owner.start(QStringLiteral("xclip"),
                        {QStringLiteral("-quiet"), QStringLiteral("-i"), QStringLiteral("-selection"),
                         QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("UTF8_STRING")});
        else
            owner.start(QStringLiteral("wl-copy"),
                        {QStringLiteral("--foreground"), QStringLiteral("--type"),
                         QStringLiteral("text/plain;charset=utf-8")});
    }

    QProcessEnvironment ToolEnvironment() const
    {
        if (m_wayland)
            return m_wayland->ToolEnvironment();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x->Display());
        return env;
    }

private:
    QString XWindow(qint64 pid)
    {
        QString& window = m_windows[pid];
        if (window.isEmpty()) {
            window = m_x->Run(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--all"), QStringLiteral("--pid"), QString::number(pid),
                               QStringLiteral("--name"),
                               QStringLiteral("^Tovrimo$")})
                         .section(QLatin1Char('\n'), 0, 0);
        }
        return window;
    }

    QString RawOutput(const QString& tool, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(ToolEnvironment());
        process.start(tool, arguments);
        process.waitForFinished(kTimeoutMs);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    Kind m_kind;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<WindowManager> m_manager;
    std::unique_ptr<WaylandServer> m_wayland;
    std::map<qint64, QString> m_windows;
};

// One run of the installed program on the desktop; killed by its process
// id when the test ends, however it ends.
class Program
{
public:
    Program(const Installation& installation, Desktop& desktop, const QStringList& extraEnvironment = {})
        : m_desktop(desktop)
        , m_program(Environment(installation, desktop, extraEnvironment), {}, QProcess::ForwardedErrorChannel,
                    nullptr, installation.Path("app/tovrimo"))
    {
    }

    qint64 Pid() const { return m_pid ? m_pid : m_process.processId(); }
    bool Running() const { return m_process.state() == QProcess::Running; }
    // The exit code, or nothing when it did not end in time or crashed.
    std::optional<int> WaitForExit()
    {
        m_pid = m_process.processId();
        if (!m_process.waitForFinished(kTimeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return m_process.exitCode();
    }

    // The main window's title, once it is shown.
    QString Window() { return m_desktop.WaitForWindow(Pid()); }
    // Whether it shows a window with that title, within the time.
    bool Shows(const QString& title) { return m_desktop.Shows(Pid(), title); }
    QSize Size() { return m_desktop.Size(Pid()); }
    void Click(QPoint at, int button = 1) { m_desktop.Click(Pid(), at, button); }
    void Keys(const QStringList& keys) { m_desktop.Keys(keys); }
    void Move(QPoint to) { m_desktop.Move(Pid(), to); }

private:
    static QProcessEnvironment Environment(const Installation& installation, const Desktop& desktop,
                                           const QStringList& extraEnvironment)
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), installation.Path("home"));
        // A session's locale is UTF-8; in the C locale Qt gives X11 tools
        // the window's Chinese title in Latin-1, and they cannot find it.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), installation.Path("runtime"));
        desktop.Prepare(env);
        // In the sanitizers' build the program is checked as the tests are,
        // with the same suppressions.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(name))
                env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
        }
        // Qt's Wayland client leaves the compositor's objects allocated at
        // exit. Its library is built without frame pointers, so only the
        // slow unwinder sees past libwayland-client to the Qt frames that
        // the suppressions name; our own Wayland code stays checked.
        if (desktop.GetKind() == Kind::Wayland && qEnvironmentVariableIsSet("ASAN_OPTIONS"))
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":fast_unwind_on_malloc=0"));
        for (const QString& entry : extraEnvironment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        return env;
    }

    Desktop& m_desktop;
    testing_support::ProgramProcess m_program;
    QProcess& m_process = m_program.Process();
    qint64 m_pid = 0;
};

// Puts text on the clipboard the way another program would: xclip or
// wl-copy owns the clipboard, in the foreground, until this ends.
class ClipboardOwner
{
public:
    ClipboardOwner(const Desktop& desktop, const QString& text)
    {
        desktop.StartClipboardOwner(m_owner);
        m_owner.waitForStarted(kTimeoutMs);
        // Without an event loop, only a wait moves the bytes into the pipe.
        m_owner.write(text.toUtf8());
        m_owner.waitForBytesWritten(kTimeoutMs);
        m_owner.closeWriteChannel();
        m_owned = Eventually([&] { return desktop.Clipboard() == text; });
        // Let the program that held the clipboard hear that it lost it.
        QThread::msleep(300);
    }
    bool Owned() const { return m_owned; }
    ~ClipboardOwner()
    {
        m_owner.kill();
        m_owner.waitForFinished(kTimeoutMs);
    }

private:
    QProcess m_owner;
    bool m_owned = false;
};

// The processes that run the installed executable: the program, and the
// holder of the clipboard it leaves behind.
std::vector<int> ProcessesOf(const QString& executable)
{
    std::vector<int> found;
    const std::string wanted = QFileInfo(executable).canonicalFilePath().toStdString();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + entry.toStdString() + "/exe", error);
        // A process that ended and waits for its parent has no executable.
        if (!error && exe.string() == wanted)
            found.push_back(pid);
    }
    return found;
}

// Clicks down the entry list until the clipboard shows the row's text;
// gives the point that picked it, or nothing.
std::optional<QPoint> PickRow(const Desktop& desktop, Program& run, const QString& text)
{
    for (int y = kEntryListTopLeft.y() + 2; y < kEntryListTopLeft.y() + 300; y += 4) {
        const QPoint at(kEntryListTopLeft.x() + 60, y);
        run.Click(at);
        if (Eventually([&] { return desktop.Clipboard() == text; }, 300))
            return at;
    }
    return std::nullopt;
}

// Types ASCII letters, digits and spaces into the window under the pointer.
void Type(Program& run, const std::string& text)
{
    QStringList keys;
    for (const char c : text)
        keys << (c == ' ' ? QStringLiteral("space") : c == '!' ? QStringLiteral("exclam") : QString(QLatin1Char(c)));
    run.Keys(keys);
}

// Puts the text into the content box in place of what it showed.
void TypeIntoContentBox(Program& run, const std::string& text)
{
    run.Click(kContentBox);
    run.Keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")});
    Type(run, text);
}

class EndToEnd : public ::testing::TestWithParam<Kind>
{
protected:
    EndToEnd() : desktop(GetParam()) {}

    void SetUp() override
    {
        if (!desktop.Failure().isEmpty())
            GTEST_FAIL() << desktop.Failure().toStdString();
    }

    void TearDown() override
    {
        // A holder left by a test goes with it.
        for (int pid : ProcessesOf(installation.Path("app/tovrimo")))
            ::kill(pid, SIGKILL);
    }

    std::optional<QPoint> FindRow(Program& run, const QString& text) { return PickRow(desktop, run, text); }

    Desktop desktop;
    Installation installation;
};

TEST_P(EndToEnd, AFirstStartOpensTheFallbackSizeAndStoresIt)
{
    Program run(installation, desktop);
    ASSERT_EQ(run.Window(), QStringLiteral("Tovrimo"));
    EXPECT_EQ(run.Size(), QSize(700, 400));
    const std::string settings = SettingsFile({{kWidth, "700"}, {kHeight, "400"}});
    EXPECT_TRUE(Eventually([&] { return installation.Read("peizhi.ini") == settings; }))
        << installation.Read("peizhi.ini");
}

TEST_P(EndToEnd, PickAddDeleteAndAddFolderReachTheClipboardAndTheFiles)
{
    const std::vector<std::string> entries{"Hello!", "\xC4\xFA\xBA\xC3\xA3\xAC\xC7\xEB\xC9\xD4\xB5\xC8",
                                           "third\r\nline"};
    installation.Write("0.txt", EntryFile(entries));
    Program run(installation, desktop);
    ASSERT_FALSE(run.Window().isEmpty());

    // A click on the second row puts its text on the clipboard.
    ASSERT_TRUE(FindRow(run, Decode(entries[0])).has_value()) << "the first row was never picked";
    const std::optional<QPoint> second = FindRow(run, Decode(entries[1]));
    ASSERT_TRUE(second.has_value()) << "the second row was never picked";
    EXPECT_EQ(desktop.Clipboard(), QString::fromUtf8("您好，请稍等"));

    // Text typed into the content box, Chinese pasted in, then "加添内容".
    run.Click(kContentBox);
    run.Keys({QStringLiteral("ctrl+a"), QStringLiteral("BackSpace"), QStringLiteral("O"), QStringLiteral("K"),
              QStringLiteral("space")});
    {
        ClipboardOwner other(desktop, QString::fromUtf8("谢谢"));
        ASSERT_TRUE(other.Owned());
        run.Keys({QStringLiteral("ctrl+v")});
        QThread::msleep(300);
    }
    run.Click(kAddButton);
    const std::string added = "OK \xD0\xBB\xD0\xBB";
    EXPECT_TRUE(Eventually([&] { return installation.Read("0.txt") == EntryFile(entries) + added + S; }))
        << installation.Read("0.txt");

    // A right press on the second row, then "删除表项", the menu's first item.
    run.Click(*second, 3);
    run.Keys({QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_TRUE(Eventually([&] {
        return installation.Read("0.txt") == EntryFile({entries[0], entries[2], added});
    })) << installation.Read("0.txt");

    // A right press on the folder headers, then "增加子夹".
    run.Click(kFolderHeaders, 3);
    run.Keys({QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_TRUE(Eventually([&] {
        return installation.Read("peizhi.ini").find(kCount + "=2\r\n") != std::string::npos;
    })) << installation.Read("peizhi.ini");
}

// The entry menu from the keyboard, as the window system asks for it when
// the context-menu key goes down: one menu, for the row selected with the
// arrow keys. Esc in the menu closes the menu alone, and the next Esc the
// program.
TEST_P(EndToEnd, TheMenuKeyOpensTheEntryMenuOfTheSelectedRow)
{
    installation.Write("0.txt", EntryFile({"first", "second", "third"}));
    Program run(installation, desktop);
    ASSERT_FALSE(run.Window().isEmpty());
    ASSERT_TRUE(FindRow(run, QStringLiteral("first")).has_value());
    run.Keys({QStringLiteral("Down"), QStringLiteral("Menu"), QStringLiteral("Escape")});
    QThread::msleep(300);
    ASSERT_TRUE(run.Running()) << "Esc in the menu ended the program";
    // "删除表项", the menu's first item.
    run.Keys({QStringLiteral("Menu"), QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_TRUE(Eventually([&] { return installation.Read("0.txt") == EntryFile({"first", "third"}); }))
        << installation.Read("0.txt");
    run.Keys({QStringLiteral("Escape")});
    EXPECT_EQ(run.WaitForExit(), 0);
}

TEST_P(EndToEnd, EscEndsTheProgramWithZero)
{
    Program run(installation, desktop);
    ASSERT_FALSE(run.Window().isEmpty());
    run.Click(kContentBox);
    const auto before = installation.Files();
    run.Keys({QStringLiteral("Escape")});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(installation.Files(), before);
}

TEST_P(EndToEnd, ASecondCopyOnTheSameDataEndsWithZeroAndTheFirstKeepsRunning)
{
    Program first(installation, desktop);
    ASSERT_FALSE(first.Window().isEmpty());
    Program second(installation, desktop);
    EXPECT_EQ(second.WaitForExit(), 0);
    QThread::msleep(300);
    EXPECT_TRUE(first.Running());
    EXPECT_FALSE(first.Window().isEmpty());
}

// Users paste after they closed the program, as the Windows clipboard
// allows: the picked text stays on the clipboard, served by a holder that
// ends as soon as another program takes the clipboard.
TEST_P(EndToEnd, ThePickedTextOutlivesTheProgramUntilAnotherProgramTakesTheClipboard)
{
    const std::vector<std::string> entries{"\xC4\xFA\xBA\xC3\xA3\xA1 see you", "second"};
    installation.Write("0.txt", EntryFile(entries));
    const QString executable = installation.Path("app/tovrimo");
    Program run(installation, desktop);
    ASSERT_FALSE(run.Window().isEmpty());
    ASSERT_TRUE(FindRow(run, Decode(entries[0])).has_value()) << "the first row was never picked";
    run.Keys({QStringLiteral("Escape")});
    ASSERT_EQ(run.WaitForExit(), 0);

    EXPECT_EQ(desktop.Clipboard(), QString::fromUtf8("您好！ see you"));
    EXPECT_EQ(ProcessesOf(executable).size(), 1u) << "one holder serves the clipboard";
    {
        ClipboardOwner other(desktop, QStringLiteral("another program's text"));
        ASSERT_TRUE(other.Owned());
        EXPECT_TRUE(Eventually([&] { return ProcessesOf(executable).empty(); }))
            << "the holder still runs after it lost the clipboard";
    }
    // Nothing of ours takes the clipboard back once its owner is gone.
    EXPECT_TRUE(Eventually([&] { return desktop.Clipboard().isEmpty(); })) << desktop.Clipboard().toStdString();
}

// Text that another program put on the clipboard is that program's to
// keep: the end of ours leaves no holder behind.
TEST_P(EndToEnd, AProgramThatNoLongerOwnsTheClipboardLeavesNoHolder)
{
    installation.Write("0.txt", EntryFile({"mine"}));
    Program run(installation, desktop);
    ASSERT_FALSE(run.Window().isEmpty());
    ASSERT_TRUE(FindRow(run, QStringLiteral("mine")).has_value());
    ClipboardOwner other(desktop, QStringLiteral("theirs"));
    ASSERT_TRUE(other.Owned());
    run.Click(kContentBox);
    run.Keys({QStringLiteral("Escape")});
    ASSERT_EQ(run.WaitForExit(), 0);
    EXPECT_TRUE(ProcessesOf(installation.Path("app/tovrimo")).empty());
    EXPECT_EQ(desktop.Clipboard(), QStringLiteral("theirs"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, EndToEnd, ::testing::Values(Kind::X11, Kind::Wayland),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::X11 ? "X11" : "Wayland";
                         });

using X11EndToEnd = EndToEnd;

// Where the desktop runs a clipboard manager, the manager keeps the text
// (the freedesktop.org manager protocol), and no holder of ours stays.
TEST_P(X11EndToEnd, AClipboardManagerTakesThePickedTextOverAtTheEnd)
{
    QProcess manager;
    manager.setProcessEnvironment(desktop.ToolEnvironment());
    manager.start(QStringLiteral(X11_CLIPBOARD_MANAGER), {});
    ASSERT_TRUE(manager.waitForReadyRead(kTimeoutMs));
    ASSERT_EQ(manager.readLine().trimmed(), "ready");

    installation.Write("0.txt", EntryFile({"kept by the manager"}));
    Program run(installation, desktop);
    ASSERT_FALSE(run.Window().isEmpty());
    ASSERT_TRUE(FindRow(run, QStringLiteral("kept by the manager")).has_value());
    run.Keys({QStringLiteral("Escape")});
    ASSERT_EQ(run.WaitForExit(), 0);

    EXPECT_TRUE(manager.canReadLine() || manager.waitForReadyRead(kTimeoutMs));
    EXPECT_EQ(manager.readLine().trimmed(), "saved 19");
    EXPECT_EQ(desktop.Clipboard(), QStringLiteral("kept by the manager"));
    EXPECT_TRUE(ProcessesOf(installation.Path("app/tovrimo")).empty());
    manager.kill();
    manager.waitForFinished(kTimeoutMs);
}

// The children of an accessible object as "role: name".
QStringList ChildrenOf(const QJsonObject& object)
{
    QStringList children;
    for (const QJsonValue& child : object.value(QStringLiteral("children")).toArray()) {
        children << child.toObject().value(QStringLiteral("role")).toString() + QStringLiteral(": ") +
                        child.toObject().value(QStringLiteral("name")).toString();
    }
    return children;
}

// The child with the role and name.
QJsonObject Child(const QJsonObject& object, const QString& role, const QString& name = {})
{
    for (const QJsonValue& child : object.value(QStringLiteral("children")).toArray()) {
        const QJsonObject o = child.toObject();
        if (o.value(QStringLiteral("role")).toString() == role && (name.isEmpty() || o.value(QStringLiteral("name")).toString() == name))
            return o;
    }
    return {};
}

bool Selected(const QJsonObject& object)
{
    return object.value(QStringLiteral("states")).toArray().contains(QStringLiteral("selected"));
}

// A screen reader reads the window over AT-SPI, as Orca does: the window
// as a frame with its title, every control with a name, the folders as page
// tabs with the current one selected, the rows as their text. Its action on
// a tab makes that folder current, as a left press does, and it hears so.
TEST_P(X11EndToEnd, AScreenReaderReadsEveryControlAndSwitchesFolders)
{
    testing_support::ScreenReader reader;
    ASSERT_TRUE(reader.Failure().isEmpty()) << reader.Failure().toStdString();
    installation.Write("peizhi.ini", SettingsFile({{kCount, "2"}, {storage::FolderNameKey(0), kCommon},
                                                   {storage::FolderNameKey(1), kAfterSale}}));
    installation.Write("0.txt", EntryFile({kHello, "two\r\nlines"}));
    installation.Write("1.txt", EntryFile({"after sale"}));
    Program run(installation, desktop, reader.ProgramEnvironment());
    ASSERT_FALSE(run.Window().isEmpty());

    const std::optional<QJsonObject> app = reader.Tree(run.Pid());
    ASSERT_TRUE(app.has_value()) << "the program is not on the accessibility bus";
    EXPECT_EQ(ChildrenOf(*app), QStringList{QStringLiteral("frame: Tovrimo")});
    const QJsonObject frame = Child(*app, QStringLiteral("frame"));
    EXPECT_EQ(ChildrenOf(frame).join(u'\n').toStdString(),
              "page tab list: 子夹\npush button: 加添内容\ntext: 内容\npush button: 修改内容\n"
              "label: 聚划算—惠生活 聚精彩\ntable: 表项");
    const QJsonObject tabs = Child(frame, QStringLiteral("page tab list"));
    EXPECT_EQ(ChildrenOf(tabs).join(u'\n').toStdString(),
              "page tab: 常用\npage tab: 售后\npush button: 向左滚动子夹头\npush button: 向右滚动子夹头");
    EXPECT_TRUE(Selected(Child(tabs, QStringLiteral("page tab"), QStringLiteral("常用"))));
    EXPECT_FALSE(Selected(Child(tabs, QStringLiteral("page tab"), QStringLiteral("售后"))));
    const QJsonObject table = Child(frame, QStringLiteral("table"));
    EXPECT_TRUE(ChildrenOf(table).contains(QStringLiteral("table column header: 内容")));
    EXPECT_TRUE(ChildrenOf(table).contains(QStringLiteral("table cell: 您好！")));
    EXPECT_TRUE(ChildrenOf(table).contains(QStringLiteral("table cell: two lines")));

    const std::optional<QJsonArray> heard =
        reader.Press(run.Pid(), QStringLiteral("page tab"), QStringLiteral("售后"));
    ASSERT_TRUE(heard.has_value()) << "no page tab 售后 to press";
    EXPECT_TRUE(heard->contains(QJsonArray{QStringLiteral("object:state-changed:selected"), QStringLiteral("page tab"),
                                          QStringLiteral("售后")}))
        << QJsonDocument(*heard).toJson().toStdString();
    const std::optional<QJsonObject> after = reader.Tree(run.Pid());
    ASSERT_TRUE(after.has_value());
    const QJsonObject afterFrame = Child(*after, QStringLiteral("frame"));
    const QJsonObject afterTabs = Child(afterFrame, QStringLiteral("page tab list"));
    EXPECT_TRUE(Selected(Child(afterTabs, QStringLiteral("page tab"), QStringLiteral("售后"))));
    EXPECT_FALSE(Selected(Child(afterTabs, QStringLiteral("page tab"), QStringLiteral("常用"))));
    EXPECT_TRUE(ChildrenOf(Child(afterFrame, QStringLiteral("table"))).contains(QStringLiteral("table cell: after sale")));
}

// The menus read as they show: the entry menu with its two items, and the
// content box's standard menu in Chinese, also in an English session.
TEST_P(X11EndToEnd, AScreenReaderReadsTheMenusAndQtsOwnWordsInChinese)
{
    testing_support::ScreenReader reader;
    ASSERT_TRUE(reader.Failure().isEmpty()) << reader.Failure().toStdString();
    installation.Write("0.txt", EntryFile({"first"}));
    Program run(installation, desktop, reader.ProgramEnvironment() << QStringLiteral("LANG=en_US.UTF-8"));
    ASSERT_FALSE(run.Window().isEmpty());
    ASSERT_TRUE(reader.Tree(run.Pid()).has_value());

    const QJsonArray menus = reader.MenusShown([&] {
        run.Click(kEntryListTopLeft + QPoint(60, 30), 3);
        QThread::msleep(300);
        run.Keys({QStringLiteral("Escape")});
        run.Click(kContentBox, 3);
        QThread::msleep(300);
        run.Keys({QStringLiteral("Escape")});
    });
    ASSERT_EQ(menus.size(), 2) << QJsonDocument(menus).toJson().toStdString();
    EXPECT_EQ(ChildrenOf(menus[0].toObject()),
              (QStringList{QStringLiteral("menu item: 删除表项"), QStringLiteral("menu item: 向上移")}));
    QStringList words;
    for (const QString& item : ChildrenOf(menus[1].toObject()))
        words << item.section(QLatin1Char('\t'), 0, 0);
    EXPECT_EQ(words, (QStringList{QStringLiteral("menu item: 撤消(U)"), QStringLiteral("menu item: 重做(R)"),
                                  QStringLiteral("separator: "), QStringLiteral("menu item: 剪切(T)"),
                                  QStringLiteral("menu item: 复制(C)"), QStringLiteral("menu item: 粘贴(P)"),
                                  QStringLiteral("menu item: 删除"), QStringLiteral("separator: "),
                                  QStringLiteral("menu item: 全选")}));
    EXPECT_TRUE(run.Running());
}

INSTANTIATE_TEST_SUITE_P(Desktops, X11EndToEnd, ::testing::Values(Kind::X11),
                         [](const ::testing::TestParamInfo<Kind>&) { return "X11"; });

using WaylandEndToEnd = EndToEnd;

// Wayland tells a window no moves: every change of size that the
// compositor makes is stored, and the size stored is the one the window
// has, with the title bar the program draws when it draws one. The next
// start opens at the last of them.
TEST_P(WaylandEndToEnd, EveryChangeOfSizeByTheCompositorIsStored)
{
    WaylandServer& sway = desktop.Wayland();
    std::optional<Program> run;
    run.emplace(installation, desktop);
    ASSERT_FALSE(run->Window().isEmpty());
    const QString window = QStringLiteral("[pid=%1] ").arg(run->Pid());
    const auto stored = [&] {
        const std::string settings = installation.Read("peizhi.ini");
        return settings;
    };
    const auto storedAsShown = [&](const char* change) {
        const QSize size = run->Size();
        const std::string expected =
            SettingsFile({{kWidth, std::to_string(size.width())}, {kHeight, std::to_string(size.height())}});
        EXPECT_TRUE(Eventually([&] { return stored() == expected; }))
            << change << ": the window is " << size.width() << " x " << size.height() << ", stored:\n"
            << stored();
    };

    const struct
    {
        const char* command;
        bool resizes;    // whether the window takes another size
        QSize expected;  // its size after the change, where known
    } changes[] = {
        {"resize set 900 600", true, {}},
        {"fullscreen enable", true, WaylandServer::kOutput},
        {"fullscreen disable", true, {}},
        {"floating disable", true, {}},  // tiled: the whole output but the borders
        {"floating enable", true, {}},
        // The program draws its own title bar, inside the size it has.
        {"border csd", false, {}},
        {"resize set 800 500", true, {}},
    };
    QSize before = run->Size();
    for (const auto& change : changes) {
        ASSERT_TRUE(sway.Command(window + QLatin1String(change.command))) << change.command;
        if (change.resizes) {
            ASSERT_TRUE(Eventually([&] { return run->Size() != before; })) << change.command << " changed nothing";
        }
        QThread::msleep(300);
        if (change.expected.isValid()) {
            EXPECT_EQ(run->Size(), change.expected) << change.command;
        }
        storedAsShown(change.command);
        before = run->Size();
    }

    const QSize last = run->Size();
    run->Keys({QStringLiteral("Escape")});
    ASSERT_EQ(run->WaitForExit(), 0);
    run.reset();
    run.emplace(installation, desktop);
    ASSERT_FALSE(run->Window().isEmpty());
    // The compositor draws the title bar again: what was the window with
    // the program's title bar is now its client area.
    EXPECT_EQ(run->Size(), last);
}

// A Wayland compositor raises a window only for a token it gave out: the
// launcher's token, given to the later start, reaches the first copy.
TEST_P(WaylandEndToEnd, ASecondCopyPassesItsActivationTokenAndTheFirstComesToTheFront)
{
    WaylandServer& sway = desktop.Wayland();
    const auto focused = [&](const Program& run) {
        const std::optional<QJsonObject> node = sway.Window(run.Pid());
        return node && node->value(QStringLiteral("focused")).toBool();
    };
    Program first(installation, desktop);
    ASSERT_FALSE(first.Window().isEmpty());
    // Another program's window takes the focus.
    Installation elsewhere;
    Program other(elsewhere, desktop);
    ASSERT_FALSE(other.Window().isEmpty());
    ASSERT_TRUE(Eventually([&] { return focused(other); }));
    ASSERT_FALSE(focused(first));

    const QString token = sway.ActivationToken();
    ASSERT_FALSE(token.isEmpty());
    Program second(installation, desktop, {QStringLiteral("XDG_ACTIVATION_TOKEN=") + token});
    EXPECT_EQ(second.WaitForExit(), 0);
    EXPECT_TRUE(Eventually([&] { return focused(first); })) << "the first copy did not come to the front";
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandEndToEnd, ::testing::Values(Kind::Wayland),
                         [](const ::testing::TestParamInfo<Kind>&) { return "Wayland"; });

// Users type Chinese through an input method: pinyin becomes characters
// in the content box and in the rename box, and they reach the files in
// code page 936. Qt's plugin of the input method speaks to it over D-Bus,
// under X11 and under a wlroots compositor alike (where Qt's own Wayland
// input method support does not reach it).
class TypingChinese : public ::testing::TestWithParam<std::tuple<Kind, InputMethod::Kind>>
{
protected:
    TypingChinese()
        : desktop(std::get<0>(GetParam()))
        , method(std::get<1>(GetParam()))
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop.Failure().isEmpty()) << desktop.Failure().toStdString();
        ASSERT_TRUE(method.Failure().isEmpty()) << method.Failure().toStdString();
    }

    Desktop desktop;
    InputMethod method;
    Installation installation;
};

TEST_P(TypingChinese, PinyinReachesTheEntryAndTheFolderNameAsGbk)
{
    const QStringList nihao{QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("h"), QStringLiteral("a"),
                            QStringLiteral("o"), QStringLiteral("space")};
    const std::string hello = "\xC4\xE3\xBA\xC3";  // 你好
    Program run(installation, desktop, method.ProgramEnvironment());
    ASSERT_FALSE(run.Window().isEmpty());

    run.Click(kContentBox);
    ASSERT_TRUE(method.WaitUntilServing());
    // Esc while a word is composed drops the word, and leaves the program
    // running.
    run.Keys(QStringList{QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("Escape")} + nihao);
    ASSERT_TRUE(run.Running()) << "Esc in a composition ended the program";
    run.Click(kAddButton);
    EXPECT_TRUE(Eventually([&] { return installation.Read("0.txt") == EntryFile({hello}); }))
        << installation.Read("0.txt");

    // "重命名子夹", the folder menu's second item: the rename box has the
    // focus, and Esc, once the characters are in, closes the window.
    run.Click(kFolderHeaders, 3);
    run.Keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(run.Shows(QStringLiteral("子夹重命名"))) << "no rename window";
    ASSERT_TRUE(method.WaitUntilServing());
    run.Keys(nihao);
    run.Keys({QStringLiteral("Escape")});
    const std::string named = storage::FolderNameKey(0) + "=" + hello + "\r\n";
    EXPECT_TRUE(Eventually([&] { return installation.Read("peizhi.ini").find(named) != std::string::npos; }))
        << installation.Read("peizhi.ini");

    run.Click(kContentBox);
    run.Keys({QStringLiteral("Escape")});
    EXPECT_EQ(run.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, TypingChinese,
    ::testing::Combine(::testing::Values(Kind::X11, Kind::Wayland),
                       ::testing::Values(InputMethod::Kind::Fcitx5, InputMethod::Kind::IBus)),
    [](const ::testing::TestParamInfo<std::tuple<Kind, InputMethod::Kind>>& info) {
        return std::string(std::get<0>(info.param) == Kind::X11 ? "X11" : "Wayland") +
               (std::get<1>(info.param) == InputMethod::Kind::Fcitx5 ? "_fcitx5" : "_ibus");
    });

// Under a window manager the program stores the size of the window with
// its frame. While a closed window is let go, the window manager takes the
// frame away, and what the window system tells then must not be stored:
// each start would open the window smaller by the frame than the one
// before. An input method on makes that end take longer, and so more
// likely to be told; each of these starts types pinyin before Esc.
class UnderAWindowManager : public ::testing::Test
{
protected:
    UnderAWindowManager() : desktop(Kind::X11, true) {}

    void SetUp() override { ASSERT_TRUE(desktop.Failure().isEmpty()) << desktop.Failure().toStdString(); }

    std::string Stored(int width, int height) const
    {
        return SettingsFile({{kWidth, std::to_string(width)}, {kHeight, std::to_string(height)}});
    }

    Desktop desktop;
    Installation installation;
};

TEST_F(UnderAWindowManager, StartsTypingPinyinAndEndingWithEscKeepTheStoredSize)
{
    constexpr int kStarts = 30;
    // In the content box of a window of 1043 x 666.
    constexpr QPoint kText{900, 200};
    InputMethod fcitx(InputMethod::Kind::Fcitx5);
    ASSERT_TRUE(fcitx.Failure().isEmpty()) << fcitx.Failure().toStdString();
    const std::string stored = Stored(1043, 666);
    installation.Write("peizhi.ini", stored);
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        Program run(installation, desktop, fcitx.ProgramEnvironment());
        ASSERT_FALSE(run.Window().isEmpty());
        run.Click(kText);
        ASSERT_TRUE(fcitx.WaitUntilServing());
        run.Keys({QStringLiteral("n"), QStringLiteral("i"), QStringLiteral("h"), QStringLiteral("a"),
                  QStringLiteral("o"), QStringLiteral("space"), QStringLiteral("Escape")});
        ASSERT_EQ(run.WaitForExit(), 0);
        ASSERT_EQ(installation.Read("peizhi.ini"), stored);
    }
}

// At a fractional scale a logical pixel is not a whole number of device
// pixels, and the window manager sizes the window in steps that Qt asks
// for: the size comes back a pixel off the one asked for. The stored size
// holds all the same, each start moved (which stores it) and closed.
TEST_F(UnderAWindowManager, AtScaleOneAndAHalfTheStoredSizeHoldsAcrossRestarts)
{
    const std::string stored = Stored(800, 666);
    installation.Write("peizhi.ini", stored);
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        Program run(installation, desktop, {QStringLiteral("QT_SCALE_FACTOR=1.5")});
        ASSERT_FALSE(run.Window().isEmpty());
        // Framed and sized by the window manager.
        QThread::msleep(500);
        run.Move({20 + start, 30});
        QThread::msleep(300);
        run.Click({60, 200});
        run.Keys({QStringLiteral("Escape")});
        ASSERT_EQ(run.WaitForExit(), 0);
        EXPECT_EQ(installation.Read("peizhi.ini"), stored);
    }
}

// A team's library kept in step by a sync engine: two machines, each with a
// DATA folder and a Tovrimo of its own, and Syncthing between the two
// folders. What one member does reaches the other's window; edits made on
// both sides while the machines are apart become a conflict copy, whose
// entries Tovrimo adds to the folder, and nothing is lost.
class TeamLibrary : public ::testing::Test
{
protected:
    TeamLibrary() : desktop(Kind::X11) {}

    void SetUp() override
    {
        ASSERT_TRUE(desktop.Failure().isEmpty()) << desktop.Failure().toStdString();
        // The same library on both machines; the stored window size is the
        // one both windows open at, so that neither start writes the
        // settings file.
        for (const Installation* side : {&a, &b}) {
            // As the page on sharing tells a team: the data lock and the
            // files of a save in progress are not for the engine to carry.
            side->Write(".stignore", ".~*\n.*.tovrimo-*\n");
            side->Write("0.txt", EntryFile({"hello", "thanks"}));
            side->Write("peizhi.ini", SettingsFile({{kCount, "1"}, {kWidth, "700"}, {kHeight, "400"}}));
        }
    }

    // The entries of folder 0 on a side, and the conflict copies left there
    // (not the engine's temporary files, which carry their names too).
    std::string Folder(const Installation& side) const { return side.Read("0.txt"); }
    int ConflictCopies(const Installation& side) const
    {
        int copies = 0;
        for (const auto& [name, bytes] : side.Files())
            copies += storage::ConflictCopyFolder(name).has_value();
        return copies;
    }

    Desktop desktop;
    Installation a;
    Installation b;
};

TEST_F(TeamLibrary, TwoMachinesUnderSyncthingConvergeWithNothingLost)
{
    using std::chrono::seconds;
    testing_support::SyncthingPair sync({a.Data(""), b.Data("")});
    ASSERT_TRUE(sync.Started()) << sync.Why();
    ASSERT_TRUE(sync.WaitInSync(seconds(30))) << sync.Logs();

    Program onA(a, desktop);
    Program onB(b, desktop);
    ASSERT_FALSE(onA.Window().isEmpty());
    ASSERT_FALSE(onB.Window().isEmpty());
    // Side by side, one above the other.
    onA.Move({0, 0});
    onB.Move({0, 500});

    // A adds an entry; it reaches B's file and B's list.
    TypeIntoContentBox(onA, "from A");
    onA.Click(kAddButton);
    const std::string afterAdd = EntryFile({"hello", "thanks", "from A"});
    ASSERT_TRUE(Eventually([&] { return Folder(a) == afterAdd; })) << Folder(a);
    ASSERT_TRUE(sync.WaitInSync(seconds(30))) << sync.Logs();
    EXPECT_EQ(Folder(b), afterAdd);
    EXPECT_TRUE(PickRow(desktop, onB, QStringLiteral("from A"))) << "B's list never showed A's entry";

    // B changes an entry that A sees.
    ASSERT_TRUE(PickRow(desktop, onB, QStringLiteral("thanks")));
    onB.Click(kContentBox);
    onB.Keys({QStringLiteral("ctrl+End")});
    Type(onB, "!");
    onB.Click(kModifyButton);
    const std::string afterModify = EntryFile({"hello", "thanks!", "from A"});
    ASSERT_TRUE(Eventually([&] { return Folder(b) == afterModify; })) << Folder(b);
    ASSERT_TRUE(sync.WaitInSync(seconds(30))) << sync.Logs();
    EXPECT_EQ(Folder(a), afterModify);
    EXPECT_TRUE(PickRow(desktop, onA, QStringLiteral("thanks!"))) << "A's list never showed B's change";

    // Apart, both add an entry to the same folder: the engine keeps one
    // side's file and the other's as a conflict copy, on both machines.
    ASSERT_TRUE(sync.Pause()) << sync.Logs();
    TypeIntoContentBox(onA, "A offline");
    onA.Click(kAddButton);
    TypeIntoContentBox(onB, "B offline");
    onB.Click(kAddButton);
    ASSERT_TRUE(Eventually([&] { return Folder(a) == EntryFile({"hello", "thanks!", "from A", "A offline"}); }))
        << Folder(a);
    ASSERT_TRUE(Eventually([&] { return Folder(b) == EntryFile({"hello", "thanks!", "from A", "B offline"}); }))
        << Folder(b);
    ASSERT_TRUE(sync.Resume()) << sync.Logs();

    // Each Tovrimo adds the entries only the copy holds and removes it; the
    // two machines end with the same folder holding both entries.
    const std::string winnerA = EntryFile({"hello", "thanks!", "from A", "A offline", "B offline"});
    const std::string winnerB = EntryFile({"hello", "thanks!", "from A", "B offline", "A offline"});
    const auto merged = [&](const Installation& side) {
        return (Folder(side) == winnerA || Folder(side) == winnerB) && ConflictCopies(side) == 0;
    };
    EXPECT_TRUE(Eventually([&] { return merged(a) && merged(b) && sync.WaitInSync(seconds(10)); }, 90000))
        << "A: " << Folder(a) << " with " << ConflictCopies(a) << " conflict copies\n"
        << "B: " << Folder(b) << " with " << ConflictCopies(b) << " conflict copies\n"
        << sync.Logs();
    EXPECT_EQ(Folder(a), Folder(b));
    EXPECT_TRUE(PickRow(desktop, onA, QStringLiteral("B offline"))) << "A's list never showed B's entry";
    EXPECT_TRUE(PickRow(desktop, onB, QStringLiteral("A offline"))) << "B's list never showed A's entry";
}

}  // namespace

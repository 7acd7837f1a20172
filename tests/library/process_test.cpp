// The real program, run as a process of its own.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "storage/ini.h"
#include "storage/settings.h"
#include "support/datadir.h"
#include "support/eventually.h"
#include "support/program_process.h"
#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/windowmanager.h"
#include "support/xserver.h"

namespace {

using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::ProgramProcess;
using testing_support::SettingsFile;
using testing_support::WindowManager;
using testing_support::XServer;

constexpr int kTimeoutMs = 15000;

// Runs xdotool on the display; its output, and its exit code in *exitCode.
QString XDoTool(const QString& display, const QStringList& arguments, int* exitCode = nullptr)
{
    return testing_support::RunOnDisplay(display, QStringLiteral("xdotool"), arguments, exitCode);
}

// Polls until the condition holds or the time is up; whether it held.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs)
{
    return testing_support::Eventually(condition, timeoutMs, 50);
}

// The program on one data directory, its lock and socket in a runtime
// folder of the test's own.
class Tovrimo : public ProgramProcess
{
public:
    Tovrimo(const DataDir& data, const QString& runtime, const QString& display = {},
            const QStringList& arguments = {})
        : ProgramProcess(testing_support::ProgramEnvironment(data, runtime, display), arguments)
    {
    }
};

class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data.Write("peizhi.ini",
                   SettingsFile({{std::string(storage::kFolderCountKey), "2"},
                                 {std::string(storage::kWindowWidthKey), "1043"},
                                 {std::string(storage::kWindowHeightKey), "666"}}));
        data.Write("0.txt", EntryFile({"A", "\xB3\xA3\xD3\xC3"}));
    }

    DataDir data;
    QTemporaryDir runtime;
};

// The program's main window once it is shown; empty when it never is.
// Polled: a search gives up at once when a window it looks at goes away
// meanwhile, as the window manager's frames of a last run do.
QString ShownWindow(const QString& display, Tovrimo& program, const QString& title = QStringLiteral("^Tovrimo$"))
{
    // Of several conditions xdotool is content with any one, unless --all.
    QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                       QStringLiteral("--pid"), QString::number(program.Process().processId())};
    if (!title.isEmpty())
        search << QStringLiteral("--name") << title;
    QString window;
    WaitFor([&] {
        window = XDoTool(display, search);
        return !window.isEmpty();
    });
    return window;
}

// A hash of xwd's dump of a window: its pixels, and its place, size and
// title from the dump's header.
std::string WindowDump(const QString& display, const QString& window)
{
    QProcess xwd;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xwd.setProcessEnvironment(env);
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-silent"), QStringLiteral("-id"), window});
    if (!xwd.waitForFinished(kTimeoutMs) || xwd.exitCode() != 0)
        return {};
    return QCryptographicHash::hash(xwd.readAllStandardOutput(), QCryptographicHash::Sha256).toHex().toStdString();
}

// The client area of a window, as the X server has it.
QSize ClientSize(const QString& display, const QString& window)
{
    static const QRegularExpression geometry(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    const QRegularExpressionMatch match =
        geometry.match(XDoTool(display, {QStringLiteral("getwindowgeometry"), window}));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// Under a window manager the frame around the window becomes known only
// once the window is shown, after start-up has given the stored outer size
// to the client area. The frame must not be added to the stored size: a
// window that is started and closed keeps its size start after start.
TEST_F(ProcessTest, UnderAWindowManagerTheWindowKeepsItsStoredSizeStartAfterStart)
{
    XServer x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no X server";
    WindowManager manager(x.Display());
    ASSERT_TRUE(manager.Ready()) << "openbox does not manage the screen";
    const std::string width(storage::kWindowWidthKey);
    const std::string height(storage::kWindowHeightKey);
    data.Write("peizhi.ini", SettingsFile({{width, "900"}, {height, "600"}}));

    const auto start = [&](Tovrimo& program) {
        const QString window = ShownWindow(x.Display(), program);
        EXPECT_FALSE(window.isEmpty()) << "no window";
        return window;
    };
    const auto close = [&](Tovrimo& program, const QString& window) {
        XDoTool(x.Display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        XDoTool(x.Display(), {QStringLiteral("keydown"), QStringLiteral("Escape")});
        XDoTool(x.Display(), {QStringLiteral("keyup"), QStringLiteral("Escape")});
        EXPECT_TRUE(program.Process().waitForFinished(kTimeoutMs));
        EXPECT_EQ(program.Process().exitCode(), 0);
    };

    // The frame appears and the client area gives way to it.
    QSize frame;
    {
        Tovrimo program(data, runtime.path(), x.Display());
        const QString window = start(program);
        ASSERT_FALSE(window.isEmpty());
        QSize client;
        ASSERT_TRUE(WaitFor([&] {
            client = ClientSize(x.Display(), window);
            return client.isValid() && client != QSize(900, 600);
        })) << "the client area kept the whole outer size";
        frame = QSize(900, 600) - client;
        EXPECT_GT(frame.height(), 0);

        // Resized at the bottom-right corner, then moved: the move stores
        // the outer size.
        XDoTool(x.Display(), {QStringLiteral("windowsize"), window, QStringLiteral("1000"), QStringLiteral("700")});
        EXPECT_TRUE(WaitFor([&] { return ClientSize(x.Display(), window) == QSize(1000, 700); }));
        XDoTool(x.Display(), {QStringLiteral("windowmove"), window, QStringLiteral("40"), QStringLiteral("30")});
        const std::string stored = SettingsFile({{width, std::to_string(1000 + frame.width())},
                                                 {height, std::to_string(700 + frame.height())}});
        EXPECT_TRUE(WaitFor([&] { return data.Files()["peizhi.ini"] == stored; }))
            << data.Files()["peizhi.ini"];
        close(program, window);
    }

    // Each later start gives the client area the size it had, and stores
    // the same outer size again.
    const auto stored = data.Files()["peizhi.ini"];
    for (int run = 0; run < 2; ++run) {
        Tovrimo program(data, runtime.path(), x.Display());
        const QString window = start(program);
        ASSERT_FALSE(window.isEmpty());
        EXPECT_TRUE(WaitFor([&] { return ClientSize(x.Display(), window) == QSize(1000, 700); }))
            << "run " << run << ": " << ClientSize(x.Display(), window).width() << "x"
            << ClientSize(x.Display(), window).height();
        close(program, window);
        EXPECT_EQ(data.Files()["peizhi.ini"], stored) << "run " << run;
    }
}

// The window size in a settings file, as the program stored it.
QSize StoredSize(const std::string& settings)
{
    const auto value = [&settings](std::string_view key) {
        return std::stoi(storage::IniGetValue(settings, storage::kSettingsSection, key).value_or("-1"));
    };
    return {value(storage::kWindowWidthKey), value(storage::kWindowHeightKey)};
}

// Reads the settings file each time it has been written, from a thread of
// its own, and keeps every size it held.
class StoredSizes
{
public:
    explicit StoredSizes(std::string folder)
        : m_folder(std::move(folder))
        , m_notify(::inotify_init1(IN_CLOEXEC))
    {
        ::inotify_add_watch(m_notify, m_folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
        m_thread = std::thread([this] { Watch(); });
    }
    ~StoredSizes()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_notify);
    }

    // The sizes seen since the last call.
    std::vector<QSize> Take()
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    void Watch()
    {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd ready{m_notify, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1 || ::read(m_notify, buffer, sizeof buffer) <= 0)
                continue;
            const std::string settings = testing_support::ReadBytes(m_folder + "peizhi.ini");
            const std::lock_guard lock(m_mutex);
            const QSize size = StoredSize(settings);
            if (m_seen.empty() || m_seen.back() != size)
                m_seen.push_back(size);
        }
    }

    std::string m_folder;
    int m_notify;
    std::atomic<bool> m_stop = false;
    std::mutex m_mutex;
    std::vector<QSize> m_seen;
    std::thread m_thread;
};

// Openbox tells a maximise and a restore in pieces (the state, the size,
// the place and the frame, in no fixed order); the size stored for each
// must be the one the window has once the change is over, and no size the
// window never had may be stored on the way.
TEST_F(ProcessTest, UnderAWindowManagerMaximiseAndRestoreStoreTheSizeAfterTheChange)
{
    XServer x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no X server";
    WindowManager manager(x.Display());
    ASSERT_TRUE(manager.Ready()) << "openbox does not manage the screen";
    data.Write("peizhi.ini", SettingsFile({{std::string(storage::kWindowWidthKey), "800"},
                                           {std::string(storage::kWindowHeightKey), "600"}}));
    const QSize restored(800, 600);
    QSize screen;
    {
        const QStringList wh = XDoTool(x.Display(), {QStringLiteral("getdisplaygeometry")}).split(QLatin1Char(' '));
        ASSERT_EQ(wh.size(), 2);
        screen = QSize(wh[0].toInt(), wh[1].toInt());
    }

    Tovrimo program(data, runtime.path(), x.Display());
    const QString window = ShownWindow(x.Display(), program);
    ASSERT_FALSE(window.isEmpty());
    // Once the frame is there the client area is smaller than the outer size.
    QSize client;
    ASSERT_TRUE(WaitFor([&] {
        client = ClientSize(x.Display(), window);
        return client.isValid() && client.width() < restored.width() && client.height() < restored.height();
    }));
    ASSERT_TRUE(WaitFor([&] { return StoredSize(data.Files()["peizhi.ini"]) == restored; }));

    StoredSizes stored(data.Path());
    // A double click on the title bar, as openbox maximises and restores.
    const auto toggle = [&] {
        XDoTool(x.Display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("100"),
                              QStringLiteral("-8"), QStringLiteral("click"), QStringLiteral("--repeat"),
                              QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
                              QStringLiteral("1")});
    };
    QSize before = restored;
    for (int round = 0; round < 6; ++round) {
        for (const bool maximise : {true, false}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (maximise ? ", maximise" : ", restore"));
            const QSize after = maximise ? screen : restored;
            toggle();
            ASSERT_TRUE(WaitFor([&] {
                const QSize now = ClientSize(x.Display(), window);
                return maximise ? now.width() == screen.width() : now == client;
            })) << "the window did not change";
            EXPECT_TRUE(WaitFor([&] { return StoredSize(data.Files()["peizhi.ini"]) == after; }))
                << StoredSize(data.Files()["peizhi.ini"]).width() << "x"
                << StoredSize(data.Files()["peizhi.ini"]).height();
            // It stays, and nothing else was stored on the way: the width
            // is written before the height.
            QThread::msleep(500);
            EXPECT_EQ(StoredSize(data.Files()["peizhi.ini"]), after);
            for (const QSize& seen : stored.Take()) {
                EXPECT_TRUE((seen.width() == before.width() || seen.width() == after.width())
                            && (seen.height() == before.height() || seen.height() == after.height()))
                    << "stored " << seen.width() << "x" << seen.height();
            }
            before = after;
        }
    }
}

// The program takes no arguments: the window toolkit's own options do not
// act either. Each run is compared with a run without arguments: the
// window's pixels, place, size and title (all in its dump), and its
// resource name.
TEST_F(ProcessTest, CommandLineArgumentsAreIgnored)
{
    XServer x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no X server";
    testing_support::TempDir scratch;
    const std::string styleSheet = scratch / "red.qss";
    testing_support::WriteBytes(styleSheet, "* { background: red; }");

    const auto settings = data.Files();
    struct Look
    {
        std::string dump;      // xwd's dump of the window, hashed
        bool ownName = false;  // its resource name is the program's
        bool running = false;
    };
    // Runs the program with the arguments on the same data, and tells how
    // its window looks once it has been drawn; once unchanged is given,
    // waits for that look.
    const auto run = [&](const QStringList& arguments, const std::optional<Look>& unchanged) {
        for (const auto& [name, bytes] : settings)
            data.Write(name, bytes);
        Tovrimo program(data, runtime.path(), x.Display(), arguments);
        Look look;
        const QString window = ShownWindow(x.Display(), program, {});
        look.running = program.Running();
        if (window.isEmpty())
            return look;
        // Drawn: the same twice in a row, or as it should be.
        std::string last;
        WaitFor(
            [&] {
                look.dump = WindowDump(x.Display(), window);
                const bool settled = unchanged ? look.dump == unchanged->dump : look.dump == last;
                last = look.dump;
                return settled;
            },
            3000);
        look.ownName = !XDoTool(x.Display(), {QStringLiteral("search"), QStringLiteral("--all"),
                                              QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                              QString::number(program.Process().processId()),
                                              QStringLiteral("--classname"), QStringLiteral("^tovrimo$")})
                            .isEmpty();
        return look;
    };

    const Look plain = run({}, std::nullopt);
    ASSERT_FALSE(plain.dump.empty()) << "no window";
    ASSERT_TRUE(plain.ownName);
    const QStringList cases[] = {
        {QStringLiteral("-reverse")},
        {QStringLiteral("-style"), QStringLiteral("windows")},
        {QStringLiteral("-stylesheet"), QString::fromStdString(styleSheet)},
        {QStringLiteral("-qwindowgeometry"), QStringLiteral("300x200+5+5")},
        {QStringLiteral("-qwindowtitle"), QStringLiteral("Other")},
        {QStringLiteral("-name"), QStringLiteral("other")},
        {QStringLiteral("-platform"), QStringLiteral("offscreen")},
        {QStringLiteral("--"), QStringLiteral("-reverse"), QStringLiteral("notes.txt")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const Look look = run(arguments, plain);
        if (look.dump.empty()) {
            ADD_FAILURE() << "no window; the program " << (look.running ? "runs" : "has ended");
            continue;
        }
        EXPECT_EQ(look.dump, plain.dump);
        EXPECT_TRUE(look.ownName);
    }
}

// The windows that appear on an X server's screen, as the server tells
// any client that asks: for each top-level window (under a window manager,
// each frame), the geometries it had while it was shown, from the moment
// it was mapped until it went.
class ScreenWatch
{
public:
    explicit ScreenWatch(const QString& display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        if (xcb_connection_has_error(m_connection) || !setup)
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &events);
        xcb_flush(m_connection);
    }
    ~ScreenWatch() { xcb_disconnect(m_connection); }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // The windows shown so far, in the order they appeared; menus, which
    // no window manager frames, apart.
    const std::vector<std::vector<QRect>>& Windows()
    {
        Read();
        return m_windows;
    }
    int Menus()
    {
        Read();
        return m_menus;
    }

private:
    void Read()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            switch (event->response_type & 0x7F) {
            case XCB_CREATE_NOTIFY: {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                m_geometry[created->window] = Outer(created->x, created->y, created->width, created->height,
                                                    created->border_width);
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configured = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                const QRect geometry = Outer(configured->x, configured->y, configured->width, configured->height,
                                             configured->border_width);
                m_geometry[configured->window] = geometry;
                if (const auto shown = m_shown.find(configured->window); shown != m_shown.end())
                    m_windows[shown->second].push_back(geometry);
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (mapped->override_redirect) {
                    ++m_menus;
                } else {
                    m_shown[mapped->window] = m_windows.size();
                    m_windows.push_back({m_geometry[mapped->window]});
                }
                break;
            }
            case XCB_UNMAP_NOTIFY:
                m_shown.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
                break;
            default:
                break;
            }
            std::free(event);
        }
    }

    static QRect Outer(int x, int y, int width, int height, int border)
    {
        return {x, y, width + 2 * border, height + 2 * border};
    }

    xcb_connection_t* m_connection;
    std::map<xcb_window_t, QRect> m_geometry;
    std::map<xcb_window_t, std::size_t> m_shown;  // mapped now: its place in m_windows
    std::vector<std::vector<QRect>> m_windows;
    int m_menus = 0;
};

// Under a window manager the frame of a window is known only once the
// window is shown. The rename window must not show first in another place
// or size and then move: from the moment it is mapped, each time it opens,
// its frame stands centred on the screen at its outer size.
TEST_F(ProcessTest, UnderAWindowManagerTheRenameWindowAppearsCentredFromItsFirstPicture)
{
    XServer x;
    ASSERT_FALSE(x.Display().isEmpty()) << "no X server";
    WindowManager manager(x.Display());
    ASSERT_TRUE(manager.Ready()) << "openbox does not manage the screen";
    const QStringList wh = XDoTool(x.Display(), {QStringLiteral("getdisplaygeometry")}).split(QLatin1Char(' '));
    ASSERT_EQ(wh.size(), 2);
    const QRect centred((wh[0].toInt() - 217) / 2, (wh[1].toInt() - 97) / 2, 217, 97);

    Tovrimo program(data, runtime.path(), x.Display());
    const QString window = ShownWindow(x.Display(), program);
    ASSERT_FALSE(window.isEmpty());
    ScreenWatch watch(x.Display());
    const QString renameTitle = QStringLiteral("^子夹重命名$");
    const auto renameWindowShown = [&] {
        return !XDoTool(x.Display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), renameTitle})
                    .isEmpty();
    };

    constexpr int kOpenings = 7;
    for (int opening = 0; opening < kOpenings; ++opening) {
        SCOPED_TRACE(testing::Message() << "opening " << opening);
        // "重命名子夹", the second item of the folder menu.
        const int menus = watch.Menus();
        XDoTool(x.Display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("40"),
                              QStringLiteral("14"), QStringLiteral("click"), QStringLiteral("3")});
        ASSERT_TRUE(WaitFor([&] { return watch.Menus() > menus; })) << "no folder menu";
        XDoTool(x.Display(), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"),
                              QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        ASSERT_TRUE(WaitFor(renameWindowShown)) << "no rename window";
        // Long enough for a window that moves after its first picture to
        // have moved.
        QThread::msleep(300);
        XDoTool(x.Display(), {QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(WaitFor([&] { return !renameWindowShown(); })) << "the rename window stays";
    }

    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    const std::vector<std::vector<QRect>>& shown = watch.Windows();
    ASSERT_EQ(shown.size(), std::size_t{kOpenings});
    for (std::size_t opening = 0; opening < shown.size(); ++opening) {
        for (const QRect& geometry : shown[opening])
            EXPECT_EQ(text(geometry), text(centred)) << "opening " << opening;
    }
}

// The clipboard holder's mode needs a socket that only the program hands
// over: the marker set by a user, by mistake or on purpose, is dropped, and
// the program opens its window as ever.
TEST_F(ProcessTest, TheClipboardHoldersMarkerAloneStartsTheProgramAsEver)
{
    ::chmod(runtime.path().toLocal8Bit().constData(), 0700);
    for (const char* marker : {"xcb:0", "wayland:2", "wayland:97", "xcb", "x11:5", "wayland:-1", ""}) {
        SCOPED_TRACE(marker);
        const testing_support::ProgramRun run = testing_support::RunUntilStarted(
            TOVRIMO_EXECUTABLE,
            {"XDG_DATA_HOME=" + data.Home(), "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
             "QT_QPA_PLATFORM=offscreen", std::string("TOVRIMO_CLIPBOARD_HOLDER=") + marker},
            15);
        EXPECT_TRUE(run.started) << run.errors;
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.errors.find("TOVRIMO_CLIPBOARD_HOLDER is set, but not by the program"), std::string::npos)
            << run.errors;
    }
}

}  // namespace

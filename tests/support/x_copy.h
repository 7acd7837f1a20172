#pragma once

// The real program on an X server of the test's own (no window manager),
// driven from outside as a user drives it: xdotool moves the pointer,
// clicks and types, xclip reads the clipboard. Points are in the main
// window's client area, which without a window manager is all of it.
//
// What the program has done is told from outside only: its files, its
// windows, its clipboard, and whether its main thread has gone to sleep
// without using the processor (it waits in its event loop).

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "support/datadir.h"
#include "support/eventually.h"
#include "support/program_process.h"
#include "support/program_run.h"
#include "support/sanitizer_allowance.h"
#include "support/xserver.h"

namespace testing_support {

class XCopy
{
public:
    // Starts the program on the data directory, with its own runtime folder
    // (as on a machine of its own) and the environment's changes (NAME=value).
    XCopy(const DataDir& data, const XServer& x, const QString& runtime, const QStringList& environment = {})
        : XCopy(data.Home(), x, runtime, environment)
    {
    }
    // The same with the data directory in dataHome (its tovrimo/DATA), as
    // the user when one is given.
    XCopy(const std::string& dataHome, const XServer& x, const QString& runtime, const QStringList& environment = {},
          const ThrowawayUser* as = nullptr)
        : m_x(x), m_program(Environment(dataHome, x, runtime, environment), {}, QProcess::ForwardedErrorChannel, as)
    {
    }
    XCopy(const XCopy&) = delete;
    XCopy& operator=(const XCopy&) = delete;

    // Waits until the main window shows; false when it never does.
    bool Shown()
    {
        if (!m_program.Running())
            return false;
        m_window = Tool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--all"), QStringLiteral("--pid"), Pid(), QStringLiteral("--name"),
                         QStringLiteral("^Tovrimo$")})
                       .section(QLatin1Char('\n'), 0, 0);
        if (m_window.isEmpty())
            return false;
        for (const QString& line :
             Tool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window}).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("WIDTH=")))
                m_size.setWidth(line.mid(6).toInt());
            if (line.startsWith(QLatin1String("HEIGHT=")))
                m_size.setHeight(line.mid(7).toInt());
        }
        return m_size.isValid() && Quiet();
    }

    QSize Size() const { return m_size; }

    void Click(QPoint at, int button = 1)
    {
        Tool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(at.x()),
              QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
    }
    // The pointer to a point of the main window, without a click.
    void Hover(QPoint at)
    {
        Tool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(at.x()),
              QString::number(at.y())});
    }
    // Clicks the first button on the X servers of all the copies at one
    // moment, wherever their pointers are, as users on two machines may
    // do: an xdotool for each server is started and connected to it first
    // (it runs each command as it reads it), then all are told to click,
    // within a fraction of a millisecond of each other. Whether all clicked.
    static bool ClickTogether(const std::vector<XCopy*>& copies)
    {
        std::vector<std::unique_ptr<QProcess>> tools;
        for (const XCopy* copy : copies) {
            auto& tool = tools.emplace_back(std::make_unique<QProcess>());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), copy->m_x.Display());
            tool->setProcessEnvironment(env);
            tool->start(QStringLiteral("xdotool"), {QStringLiteral("-")});
            if (!tool->waitForStarted(kTimeoutMs))
                return false;
            // Its answer shows that it is connected and reading.
            tool->write("getmouselocation\n");
            if (!tool->waitForBytesWritten(kTimeoutMs) || !tool->waitForReadyRead(kTimeoutMs))
                return false;
        }
        for (auto& tool : tools)
            tool->write("click 1\n");
        for (auto& tool : tools)
            tool->waitForBytesWritten(kTimeoutMs);
        bool clicked = true;
        for (auto& tool : tools) {
            tool->closeWriteChannel();
            clicked &= tool->waitForFinished(kTimeoutMs) && tool->exitStatus() == QProcess::NormalExit &&
                       tool->exitCode() == 0;
        }
        return clicked;
    }
    // The pointer to a point of the screen: keys go to the window under it.
    void PointerTo(QPoint onScreen)
    {
        Tool({QStringLiteral("mousemove"), QString::number(onScreen.x()), QString::number(onScreen.y())});
    }
    // Keys by their X names ("Down", "ctrl+a"), and ASCII text typed.
    void Keys(const QStringList& keys) { Tool(QStringList{QStringLiteral("key")} + keys); }
    void Type(const QString& text) { Tool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"), text}); }

    // How many windows of the program show: a popup menu or the rename
    // window makes one more.
    int Windows()
    {
        const QString found =
            Tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), Pid()});
        return found.isEmpty() ? 0 : static_cast<int>(found.split(QLatin1Char('\n')).size());
    }

    // Whether a window of the program with that title shows. Both must
    // hold (--all): of several conditions xdotool is content with any one.
    bool Shows(const QString& title)
    {
        return !Tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                      QStringLiteral("--pid"), Pid(), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
                    .isEmpty();
    }

    // What the clipboard of its X server holds as text.
    QString Clipboard() const
    {
        return m_x.Run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                 QStringLiteral("clipboard")});
    }

    // Waits until the program's main thread has slept without using the
    // processor for a while: it has handled what it was given and waits
    // in its event loop (or a menu's or a window's).
    bool Quiet()
    {
        constexpr int kQuietPolls = 8;
        const pid_t pid = static_cast<pid_t>(m_program.Process().processId());
        unsigned long long last = ~0ull;
        int quiet = 0;
        return Eventually(
            [&] {
                char state = '?';
                unsigned long long ticks = 0;
                if (!detail::ReadThreadState(pid, state, ticks))
                    return false;
                quiet = state == 'S' && ticks == last ? quiet + 1 : 0;
                last = ticks;
                return quiet >= kQuietPolls;
            },
            kTimeoutMs);
    }

    // Asks the program to end (SIGTERM, as a session's end does); whether it
    // ended by itself with 0.
    bool End()
    {
        m_program.Process().terminate();
        return m_program.Ended() && m_program.Process().exitCode() == 0;
    }

private:
    static constexpr int kTimeoutMs = static_cast<int>(15000 * kTimeFactor);

    static QProcessEnvironment Environment(const std::string& dataHome, const XServer& x, const QString& runtime,
                                           const QStringList& changes)
    {
        QProcessEnvironment env = ProgramEnvironment(dataHome, runtime, x.Display());
        for (const QString& change : changes)
            env.insert(change.section(QLatin1Char('='), 0, 0), change.section(QLatin1Char('='), 1));
        return env;
    }

    QString Pid() { return QString::number(m_program.Process().processId()); }
    QString Tool(const QStringList& arguments) const { return m_x.Run(QStringLiteral("xdotool"), arguments); }

    const XServer& m_x;
    ProgramProcess m_program;
    QString m_window;
    QSize m_size;
};

}  // namespace testing_support

#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/sessionbus.h"

namespace testing_support {

// An input method for Chinese of the test's own, as users type with:
// fcitx5 with its pinyin, or ibus with libpinyin, each on a D-Bus session
// bus of its own, with its settings in a home folder of its own, and ready
// to turn pinyin into characters from the first key. The program types
// through it with Qt's plugin for it (QT_IM_MODULE), which speaks to it over
// D-Bus: so it serves a program under X11 and under a wlroots compositor
// alike. Everything it started is stopped by its process id when this goes.
class InputMethod
{
public:
    enum class Kind
    {
        Fcitx5,
        IBus,
    };

    explicit InputMethod(Kind kind);
    ~InputMethod();
    InputMethod(const InputMethod&) = delete;
    InputMethod& operator=(const InputMethod&) = delete;

    // Why it does not run, or empty when it does.
    const QString& Failure() const { return m_failure; }
    // What the program needs in its environment to type through it, as
    // NAME=value entries.
    QStringList ProgramEnvironment() const;
    // Waits until the input method serves the window whose text box has
    // just got the keyboard focus for the first time: fcitx5 takes a window
    // up only then, and keys that come before pass through as Latin
    // letters, as they would for a user quicker than that. False when it
    // does not within the time.
    bool WaitUntilServing();

private:
    bool StartFcitx5();
    bool StartIBus();
    // The environment of the input method's own processes and tools.
    QProcessEnvironment OwnEnvironment() const;
    // Runs one of its tools to its end; what it printed, trimmed.
    QString Tool(const QString& tool, const QStringList& arguments) const;

    Kind m_kind;
    QTemporaryDir m_home;
    SessionBus m_bus;
    QProcess m_daemon;
    // ibus: the file in which the daemon tells its address.
    QString m_ibusAddressFile;
    QString m_ibusAddress;
    QString m_failure;
    // fcitx5: the input contexts it has served.
    QStringList m_served;
};

}  // namespace testing_support

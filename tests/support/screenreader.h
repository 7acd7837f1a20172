#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "support/sessionbus.h"

namespace testing_support {

// What a screen reader gets of the program over AT-SPI, as Orca gets it: the
// accessibility bus of a session of the test's own, switched on as a
// screen reader switches it on, and read with pyatspi (tools/atspi.py).
class ScreenReader
{
public:
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Why it does not run, or empty when it does.
    const QString& Failure() const { return m_failure; }
    // What the program needs in its environment to be read, as NAME=value.
    QStringList ProgramEnvironment() const;

    // The program's accessible tree, from the application down, once it
    // shows a window: each object as {"role", "name", "states", "actions",
    // "children"}. Nothing when it never did.
    std::optional<QJsonObject> Tree(qint64 pid) const;
    // Does the "Press" action of the first object with that role and name;
    // the events the program sent meanwhile, each [type, role, name].
    // Nothing when there is no such object.
    std::optional<QJsonArray> Press(qint64 pid, const QString& role, const QString& name) const;

    // Listens for popup menus while `during` runs: each menu that showed,
    // as an object of the tree.
    QJsonArray MenusShown(const std::function<void()>& during) const;

private:
    QProcessEnvironment ToolEnvironment() const;

    QTemporaryDir m_home;
    SessionBus m_bus;
    QProcess m_launcher;
    QString m_failure;
};

}  // namespace testing_support

// The program entry: the process and its application object, one run of
// the program, and what outlives it.
#include <QApplication>

#include <memory>
#include <optional>

#include "library/clipboardholder.h"
#include "library/endsignals.h"
#include "library/program.h"
#include "ui/mainwindow.h"

// Runs until the main window has closed, and gives 0. The arguments are
// ignored. When another copy runs, asks it to come to the front and gives
// 0, or 1 when it cannot be reached.
int main(int argc, char** argv)
{
    if (const std::optional<int> holderExit = library::RunAsClipboardHolder())
        return *holderExit;
    library::ApplicationArguments arguments(argc, argv);
    QApplication app(arguments.Count(), arguments.Values());
    QApplication::setApplicationName(QStringLiteral("tovrimo"));
    // Ties the window to its desktop entry (icon and name in docks and
    // task switchers).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tovrimo.Tovrimo"));
    const library::ToolkitWords words;
    int exitCode = 0;
    std::unique_ptr<library::Program> program = library::Program::Create(&exitCode);
    if (!program)
        return exitCode;
    const library::EndSignals endSignals(program->Window());
    program->Start();
    app.exec();
    // The window is gone; what it put on the clipboard stays.
    library::KeepClipboardAfterExit();
    return 0;
}

// The program entry: the process and its application object, its claim on
// the data directory, one run of the program, and what outlives it.
#include <QApplication>

#include <memory>
#include <optional>
#include <string>

#include "desktop/clipboardholder.h"
#include "desktop/endsignals.h"
#include "desktop/singleinstance.h"
#include "desktop/toolkit.h"
#include "library/program.h"
#include "storage/paths.h"
#include "storage/recovery.h"
#include "ui/mainwindow.h"

// Runs until the main window has closed, and gives 0. The arguments are
// ignored. When another copy runs on the same data directory, asks it to
// come to the front and gives 0, or 1 when it cannot be reached.
int main(int argc, char** argv)
{
    if (const std::optional<int> holderExit = desktop::RunAsClipboardHolder())
        return *holderExit;
    desktop::ApplicationArguments arguments(argc, argv);
    QApplication app(arguments.Count(), arguments.Values());
    QApplication::setApplicationName(QStringLiteral("tovrimo"));
    // Ties the window to its desktop entry (icon and name in docks and
    // task switchers).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tovrimo.Tovrimo"));
    const desktop::ToolkitWords words;

    // The folder is made here, so that the claim names it by its real path;
    // the start reports when it cannot be made.
    const std::string dataDirectory = storage::DataDirectoryFor(storage::ProgramDirectory());
    storage::MakeDataDirectory(dataDirectory);
    bool asked = false;
    // Outlives the program, whose last writes it guards.
    const std::unique_ptr<desktop::SingleInstance> instance = desktop::SingleInstance::Claim(dataDirectory, &asked);
    if (!instance)
        return asked ? 0 : 1;
    // Only the copy that holds the directory clears up after a crash.
    storage::ClearUpAfterACrash(dataDirectory);

    const std::unique_ptr<library::Program> program = library::Program::Create();
    QObject::connect(instance.get(), &desktop::SingleInstance::activationRequested, &program->Window(),
                     &ui::MainWindow::BringToFront);
    const desktop::EndSignals endSignals(program->Window());
    program->Start();
    app.exec();
    // The window is gone; what it put on the clipboard stays.
    desktop::KeepClipboardAfterExit();
    return 0;
}

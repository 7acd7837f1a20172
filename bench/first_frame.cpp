// Starts exactly as the program does and ends after the main window's first
// painted frame, so that whole starts can be timed (scripts/bench-startup).
// On its way out it tells its resident memory on standard error.
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/singleinstance.h"
#include "desktop/toolkit.h"
#include "library/program.h"
#include "storage/paths.h"
#include "storage/recovery.h"
#include "ui/mainwindow.h"

namespace {

class QuitAfterFirstPaint final : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The frame is on the screen once the paint that began here has
        // been flushed: quit with the next turn of the event loop.
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    bool m_seen = false;
};

void PrintMemory()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0 || line.rfind("RssAnon:", 0) == 0
            || line.rfind("RssFile:", 0) == 0)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    desktop::ApplicationArguments arguments(argc, argv);
    QApplication app(arguments.Count(), arguments.Values());
    const std::string dataDirectory = storage::DataDirectoryFor(storage::ProgramDirectory());
    storage::MakeDataDirectory(dataDirectory);
    const std::unique_ptr<desktop::SingleInstance> instance = desktop::SingleInstance::Claim(dataDirectory);
    if (!instance)
        return 0;
    storage::ClearUpAfterACrash(dataDirectory);
    std::unique_ptr<library::Program> program = library::Program::Create();
    QuitAfterFirstPaint quit;
    program->Window().installEventFilter(&quit);
    program->Start();
    app.exec();
    PrintMemory();
    return 0;
}

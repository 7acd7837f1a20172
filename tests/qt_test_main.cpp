// Widget tests run against a real QApplication: on the offscreen platform
// unless the environment asks for another one, or, built for a desktop
// (TOVRIMO_TEST_ON_DESKTOP), on an X server of the run's own with a window
// manager that frames the windows, as users have them.
#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#ifdef TOVRIMO_TEST_ON_DESKTOP
#include "support/windowmanager.h"
#include "support/xserver.h"
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TOVRIMO_TEST_ON_DESKTOP
    // Started before the application object, which connects to the server,
    // and stopped after it. A run that only lists the tests needs neither.
    std::unique_ptr<testing_support::XServer> server;
    std::unique_ptr<testing_support::WindowManager> manager;
    if (!GTEST_FLAG_GET(list_tests)) {
        server = std::make_unique<testing_support::XServer>();
        if (server->Display().isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        manager = std::make_unique<testing_support::WindowManager>(server->Display());
        if (!manager->Ready()) {
            std::fprintf(stderr, "openbox does not manage the screen\n");
            return 1;
        }
        qputenv("DISPLAY", server->Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", TOVRIMO_OFFSCREEN_PLATFORM);
    // Where a session would have its runtime folder (the program keeps its
    // single-copy lock there); a private one when the test runs outside a
    // session, as under CI.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir::temp().filePath(QStringLiteral("tovrimo-test-runtime-%1").arg(::getuid()));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    // One locale whoever runs the tests, inherited by the programs and tools
    // they start: without a UTF-8 one, Qt 6.4 writes a window's legacy title
    // (WM_NAME) in Latin-1, which xdotool's search by name then misses.
    qputenv("LC_ALL", "C.UTF-8");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

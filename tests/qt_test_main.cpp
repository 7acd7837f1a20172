// Widget tests run against a real QApplication, on the offscreen platform
// unless the environment asks for another one.
#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

int main(int argc, char** argv)
{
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The program in this process on a desktop as users have one: an X server
// with openbox, which frames the window (see qt_test_main.cpp). The event
// loop runs on here after the window has closed, so that all the window
// manager does with a closed window reaches the program, every time.
#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/program.h"
#include "support/datadir.h"
#include "support/texts.h"
#include "ui/entrylist.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::SettingsFile;

// When a window closes, the window manager takes it out of its frame and
// puts it where the frame was, and the window system tells so while the
// program ends; from then on the frame reads as none, and the window as
// smaller by it. Stored, that made each start open the window smaller by
// the frame than the one before. None of it is a change of the window:
// the stored size stays, and the end writes nothing.
TEST(ClosedUnderAWindowManager, WhatTheWindowManagerTellsOfTheWindowIsNotStored)
{
    DataDir data;
    const std::string stored = SettingsFile({{kWidth, "1043"}, {kHeight, "666"}});
    data.Write("peizhi.ini", stored);
    std::unique_ptr<library::Program> program = library::Program::Create();
    program->Start();
    ui::MainWindow& window = program->Window();
    QWindow& native = *window.windowHandle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Framed, at the stored outer size.
    QTRY_VERIFY(native.frameMargins().top() > 0);
    QTRY_COMPARE(native.height(), 666 - native.frameMargins().top() - native.frameMargins().bottom());
    EXPECT_EQ(window.frame().OuterWidth(), 1043);
    EXPECT_EQ(window.frame().OuterHeight(), 666);
    EXPECT_EQ(data.Files()["peizhi.ini"], stored);

    QTest::keyClick(&window.entryList(), Qt::Key_Escape);
    ASSERT_FALSE(window.isVisible());
    // Out of its frame, and all of it told.
    QTRY_VERIFY(native.frameMargins().isNull());
    QTest::qWait(100);
    EXPECT_EQ(data.Files()["peizhi.ini"], stored);
    EXPECT_EQ(window.frame().OuterWidth(), 1043);
    EXPECT_EQ(window.frame().OuterHeight(), 666);
    program.reset();
    EXPECT_EQ(data.Files()["peizhi.ini"], stored);
}

}  // namespace

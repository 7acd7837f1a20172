#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include "support/menus.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"
#include "ui/promotionlabel.h"

namespace {

using testing_support::AnswerNextMenu;
using testing_support::MenuSeen;

// A started main window with no handlers but those a test connects.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.Start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ui::MainWindow window;
    ui::OuterFrame& frame = window.frame();
};

TEST_F(MainWindowTest, HasItsControlsUnderTheirDesignNames)
{
    for (const char* name : {"超级列表框1", "高级选择夹1", "编辑框显示内容", "按钮加添内容",
                             "按钮修改内容", "标签1"})
        EXPECT_NE(window.findChild<QWidget*>(QString::fromUtf8(name)), nullptr) << name;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tovrimo"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.addButton().text(), QStringLiteral("加添内容"));
    EXPECT_EQ(window.modifyButton().text(), QStringLiteral("修改内容"));
    EXPECT_EQ(window.promotionLabel().text(), QStringLiteral("聚划算—惠生活 聚精彩"));
    EXPECT_EQ(window.folderTabs().TabCount(), 1);
    EXPECT_EQ(window.folderTabs().TabName(0), "");
}

TEST_F(MainWindowTest, TabMovesBetweenListContentBoxAndButtonsOnly)
{
    window.activateWindow();
    window.entryList().setFocus();
    QWidget* expected[] = {&window.contentBox(), &window.addButton(), &window.modifyButton(),
                           &window.entryList()};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    EXPECT_EQ(window.folderTabs().focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.promotionLabel().focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(window.addButton().isDefault() || window.addButton().autoDefault());
    EXPECT_FALSE(window.modifyButton().isDefault() || window.modifyButton().autoDefault());
}

TEST_F(MainWindowTest, EscWithoutModifiersClosesTheWindowFromTheContentBox)
{
    window.activateWindow();
    window.contentBox().setFocus();
    QTest::keyClick(&window.contentBox(), Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(window.isVisible());
    QTest::keyClick(&window.contentBox(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, SizeWriteRaisesSizeChangedInsideTheWriteAndNoPositionChanged)
{
    int widthSeen = -1;
    int sizes = 0;
    int positions = 0;
    QObject::connect(&window, &ui::MainWindow::sizeChanged, [&] {
        ++sizes;
        widthSeen = frame.OuterWidth();
    });
    QObject::connect(&window, &ui::MainWindow::positionChanged, [&] { ++positions; });
    const int left = frame.OuterLeft();
    const int top = frame.OuterTop();
    const int height = frame.OuterHeight();

    frame.SetOuterWidth(900);
    EXPECT_EQ(sizes, 1);
    EXPECT_EQ(widthSeen, 900);
    EXPECT_EQ(frame.OuterWidth(), 900);
    EXPECT_EQ(frame.OuterHeight(), height);
    EXPECT_EQ(frame.OuterLeft(), left);
    EXPECT_EQ(frame.OuterTop(), top);

    // The same size again changes nothing, and the window system's own
    // report of the new size arriving later is not a second change.
    frame.SetOuterWidth(900);
    QApplication::processEvents();
    EXPECT_EQ(sizes, 1);
    EXPECT_EQ(positions, 0);

    frame.SetOuterHeight(450);
    EXPECT_EQ(sizes, 2);
    EXPECT_EQ(frame.OuterHeight(), 450);
    EXPECT_EQ(frame.OuterTop(), top);
    EXPECT_EQ(positions, 0);
}

TEST_F(MainWindowTest, MovesAndStateChangesRaisePositionChanged)
{
    QSignalSpy positions(&window, &ui::MainWindow::positionChanged);
    QSignalSpy sizes(&window, &ui::MainWindow::sizeChanged);
    frame.SetOuterLeft(frame.OuterLeft() + 30);
    EXPECT_EQ(positions.count(), 1);
    window.showMinimized();
    QTRY_COMPARE_GE(positions.count(), 2);
    window.showNormal();
    QTRY_COMPARE_GE(positions.count(), 3);
    EXPECT_EQ(sizes.count(), 0);
}

// Coming back to the window raises activated, once; leaving it raises
// nothing.
TEST_F(MainWindowTest, BecomingTheActiveWindowRaisesActivated)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy activated(&window, &ui::MainWindow::activated);
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_EQ(activated.count(), 0);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(activated.count(), 1);
}

// The window system reports a change that moves and resizes the window in
// pieces; the events come once it is all in, position first, and both see
// the final geometry.
TEST_F(MainWindowTest, AChangeByTheWindowSystemRaisesPositionThenSizeWithTheFinalGeometry)
{
    std::vector<std::string> events;
    const auto record = [&](const char* name) {
        return [&, name] {
            events.push_back(name + (" " + std::to_string(frame.OuterLeft()) + "," +
                                     std::to_string(frame.OuterTop()) + " " + std::to_string(frame.OuterWidth()) +
                                     "x" + std::to_string(frame.OuterHeight())));
        };
    };
    QObject::connect(&window, &ui::MainWindow::positionChanged, record("position"));
    QObject::connect(&window, &ui::MainWindow::sizeChanged, record("size"));
    const QMargins margins = window.windowHandle()->frameMargins();
    window.windowHandle()->setGeometry(QRect(100, 80, 800, 500).marginsRemoved(margins));
    QTRY_COMPARE(events.size(), std::size_t{2});
    QApplication::processEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"position 100,80 800x500", "size 100,80 800x500"}));
}

// Sizes are held between what keeps the window mapped and the desktop's
// available area (the test screen's 1920 x 1080).
TEST_F(MainWindowTest, WindowSizesAreClamped)
{
    frame.SetOuterWidth(-5);
    EXPECT_LT(frame.OuterWidth(), 20);
    EXPECT_GT(window.geometry().width(), 0);  // the window stays mapped
    frame.SetOuterWidth(40000);
    EXPECT_EQ(frame.OuterWidth(), 1920);
    frame.SetOuterHeight(1081);
    EXPECT_EQ(frame.OuterHeight(), 1080);
    frame.SetOuterWidth(1919);
    EXPECT_EQ(frame.OuterWidth(), 1919);
}

TEST_F(MainWindowTest, MenusShowTheirItemsInOrderAndQueueTheChoice)
{
    struct Case
    {
        ui::MainWindow::Menu menu;
        const char* name;
        QStringList items;
        void (ui::MainWindow::*chosen)();
    };
    const Case cases[] = {
        {ui::MainWindow::Menu::Folder, "菜单", {"增加子夹", "重命名子夹"}, &ui::MainWindow::renameFolderChosen},
        {ui::MainWindow::Menu::Entry, "菜单2", {"删除表项", "向上移"}, &ui::MainWindow::moveEntryUpChosen},
    };
    for (const Case& c : cases) {
        QSignalSpy chosen(&window, c.chosen);
        MenuSeen seen;
        AnswerNextMenu(seen, c.items.at(1));
        window.PopUpMenu(c.menu);
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.name, QString::fromUtf8(c.name));
        EXPECT_EQ(seen.items, c.items);
        // Chosen, but runs only as an event of its own.
        EXPECT_EQ(chosen.count(), 0);
        QTRY_COMPARE(chosen.count(), 1);

        MenuSeen dismissed;
        AnswerNextMenu(dismissed, {});
        window.PopUpMenu(c.menu);
        EXPECT_TRUE(dismissed.shown);
        QApplication::processEvents();
        EXPECT_EQ(chosen.count(), 1);
    }
}

// Until the user changes it, the box gives back the bytes it was set with:
// lone LF and CR, and bytes that show as another character (A2 E3 shows as
// the euro sign, which is 0x80; 0xFF shows as U+FFFD). Once edited, every
// line break is CR LF; an edit undone gives the set bytes again.
TEST(ContentBox, GivesBackTheBytesItWasSetWithUntilTheUserEdits)
{
    ui::ContentBox box;
    const std::string set = "one\r\ntwo\nthree\r\xB3\xA3\xA2\xE3\xFF";
    box.SetText(set);
    EXPECT_EQ(box.toPlainText(), QStringLiteral("one\ntwo\nthree\n常€\uFFFD"));
    EXPECT_EQ(box.Text(), set);

    box.moveCursor(QTextCursor::End);
    QTest::keyClicks(&box, QStringLiteral("x"));
    EXPECT_EQ(box.Text(), "one\r\ntwo\r\nthree\r\n\xB3\xA3\x80\x84\x31\xA4\x37x");
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box.Text(), set);

    box.SetText({});
    EXPECT_EQ(box.Text(), "");
    QTest::keyClicks(&box, QStringLiteral("a"));
    QTest::keyClick(&box, Qt::Key_Return);
    box.insertPlainText(QStringLiteral("\u00A0😀"));
    EXPECT_EQ(box.Text(), "a\r\n\x81\x30\x84\x32\x94\x39\xFC\x36");
}

}  // namespace

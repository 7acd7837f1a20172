/*
 * Drives ui::EntryList and ui::FolderTabs with simulated mouse and key input on shown widgets, and
 * checks their selection, their click and right-press signals, row replacement and tab headers.
 * EntryListTest uses a lone list of three rows and records SelectedRow at each entryClicked.
 * EntryListKeyboardTest puts the list in a window beside a line edit, so the focus can move in and
 * out, and compares grabbed images of the rows to tell whether any row is drawn as current.
 * FolderTabsTest presses at the centres of the rectangles that HeaderRect gives.
 */
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "support/checked_model.h"
#include "support/controls.h"
#include "support/rows.h"

namespace {

// A 400 by 300 list of rows A, B and C, shown and exposed before each test.
class EntryListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        list.resize(400, 300);
        testing_support::AppendRows(list, {"A", "B", "C"});
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        // Connected after the rows are in, so only the test's own clicks are recorded, each with
        // the selection its handler saw.
        QObject::connect(&list, &ui::EntryList::entryClicked,
                         [this] { clicks.push_back(list.SelectedRow()); });
    }

    QPoint RowCentre(int row) const
    {
        // visualRect is in viewport coordinates, the same as those Click sends to the viewport.
        return list.visualRect(list.model()->index(row, 0)).center();
    }
    void Click(QPoint at) { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at); }

    ui::EntryList list;
    testing_support::CheckedModel checked{list.model()};
    // SelectedRow as each click event saw it.
    std::vector<int> clicks;
};

// The expected column width is 2500 both before and after ClearRows.
TEST_F(EntryListTest, IsOneFixedColumnWithoutRowHeaders)
{
    EXPECT_EQ(list.objectName(), QStringLiteral("超级列表框1"));
    EXPECT_EQ(list.horizontalHeader()->sectionSize(0), 2500);
    EXPECT_TRUE(list.horizontalHeader()->isVisible());
    EXPECT_FALSE(list.verticalHeader()->isVisible());
    EXPECT_EQ(list.SelectedRow(), -1);
    list.ClearRows();
    EXPECT_EQ(list.horizontalHeader()->sectionSize(0), 2500);
}

// The second click on an already selected row still raises entryClicked; a press 100 pixels below
// row 2 lands below the last row and leaves no row selected, -1.
TEST_F(EntryListTest, ClickEventSeesTheNewSelectionAlsoBelowTheLastRow)
{
    Click(RowCentre(1));
    Click(RowCentre(1));  // the selected row again
    Click({RowCentre(2).x(), RowCentre(2).y() + 100});
    EXPECT_EQ(clicks, (std::vector<int>{1, 1, -1}));
    EXPECT_EQ(list.SelectedRow(), -1);
}

// Only the first click is recorded, since the arrow keys move the selection without raising
// entryClicked.
TEST_F(EntryListTest, ArrowKeysMoveTheSelectionWithoutAClickEvent)
{
    Click(RowCentre(0));
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.SelectedRow(), 2);
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_EQ(clicks, (std::vector<int>{0}));
}

// The handler connected here records 0, the row selected before the press, and row 2 is selected
// only afterwards.
TEST_F(EntryListTest, RightPressIsRaisedBeforeTheListSelectsTheRow)
{
    Click(RowCentre(0));
    std::vector<int> seen;
    QObject::connect(&list, &ui::EntryList::rightPressed, [&] { seen.push_back(list.SelectedRow()); });
    QTest::mousePress(list.viewport(), Qt::RightButton, {}, RowCentre(2));
    QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, RowCentre(2));
    EXPECT_EQ(seen, (std::vector<int>{0}));
    EXPECT_EQ(list.SelectedRow(), 2);
    EXPECT_EQ(clicks, (std::vector<int>{0}));  // a right press is no click
}

// AppendRow returns the new row's index, 3; SetRowText on row 9, past the end, changes nothing,
// and neither does DeleteRow(5).
TEST_F(EntryListTest, RowOperationsKeepTheSelectionOnItsEntry)
{
    Click(RowCentre(2));
    EXPECT_EQ(list.AppendRow(), 3);
    list.SetRowText(3, "D");
    list.SetRowText(1, "b");
    list.SetRowText(9, "nothing");
    EXPECT_EQ(list.SelectedRow(), 2);
    list.DeleteRow(0);  // the selected row moves up with its entry
    EXPECT_EQ(list.SelectedRow(), 1);
    EXPECT_EQ(testing_support::Strings(list.Rows()), (std::vector<std::string>{"b", "C", "D"}));
    list.DeleteRow(1);  // the selected one
    EXPECT_EQ(list.SelectedRow(), -1);
    list.DeleteRow(5);
    EXPECT_EQ(testing_support::Strings(list.Rows()), (std::vector<std::string>{"b", "D"}));
}

// New rows in one step, as when another writer changed the folder: the
// scroll position stays, the selection goes where it is told without the
// list scrolling there, and the rows are those given.
TEST_F(EntryListTest, ReplacedRowsKeepTheScrollPositionAndTakeTheSelectionGiven)
{
    // 300 rows make the list tall enough for the scroll bar to reach 100.
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("row " + std::to_string(i));
    list.ClearRows();
    testing_support::AppendRows(list, many);
    // The scroll range exists only once the rows are laid out; before that setValue would be
    // clamped, which the ASSERT would catch.
    QApplication::processEvents();  // the list lays the rows out
    list.verticalScrollBar()->setValue(100);
    ASSERT_EQ(list.verticalScrollBar()->value(), 100);
    QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);

    many.insert(many.begin(), "new");
    auto bytes = std::make_shared<const std::vector<std::string>>(many);
    // The third argument is the row to select, 250, and the fourth is -1; the strings stay owned
    // by the shared vector that Views refers into.
    list.ReplaceRows(bytes, testing_support::Views(*bytes), 250, -1);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(testing_support::Strings(list.Rows()), many);
    // Row 250 lies far outside the visible rows, yet the scroll position is expected to stay 100.
    EXPECT_EQ(list.verticalScrollBar()->value(), 100);
    EXPECT_EQ(list.SelectedRow(), 250);
    EXPECT_EQ(list.currentIndex().row(), 250);

    list.ReplaceRows(bytes, testing_support::Views(*bytes), -1, -1);
    EXPECT_EQ(list.SelectedRow(), -1);
    EXPECT_EQ(list.verticalScrollBar()->value(), 100);
}

// Rows replaced while the menu of a right press is open: once the menu is
// gone the press selects the row it is told holds the pressed entry now,
// or none; PressedRow tells the row only while the menu is open.
TEST_F(EntryListTest, ARightPressWhoseRowsWereReplacedSelectsTheRowGiven)
{
    // Runs twice, once where the pressed entry now sits at row 2 and once where it is gone, -1.
    for (const int now : {2, -1}) {
        SCOPED_TRACE(now);
        list.ClearRows();
        testing_support::AppendRows(list, {"A", "B", "C"});
        std::vector<int> pressed;
        // Kept so it can be disconnected after each pass; otherwise the next pass's press would
        // also run this handler and its stale captures.
        const QMetaObject::Connection replacing =
            QObject::connect(&list, &ui::EntryList::rightPressed, [&] {
                // Records the pressed row before and after replacing, 0 and then now, while the
                // menu is still open.
                pressed.push_back(list.PressedRow());
                auto bytes = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"N", "A", "B"});
                list.ReplaceRows(bytes, testing_support::Views(*bytes), -1, now);
                pressed.push_back(list.PressedRow());
            });
        QTest::mousePress(list.viewport(), Qt::RightButton, {}, RowCentre(0));
        QTest::mouseRelease(list.viewport(), Qt::RightButton, {}, RowCentre(0));
        QObject::disconnect(replacing);
        EXPECT_EQ(pressed, (std::vector<int>{0, now}));
        EXPECT_EQ(list.SelectedRow(), now);
        // Once the release has ended the press, PressedRow is -1 again.
        EXPECT_EQ(list.PressedRow(), -1);
    }
}

// The list in a window with one other control to take the focus from it.
class EntryListKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        // The line edit sits above the list, so the two never overlap.
        other->setGeometry(0, 0, 400, 30);
        list->setGeometry(0, 40, 400, 260);
        Refill();
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window, not merely an exposed one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QObject::connect(list, &ui::EntryList::entryClicked, [this] { ++clicks; });
        // The rows as they look with none of them selected or current.
        other->setFocus();
        QApplication::processEvents();
        plain = Rows();
    }

    // As LoadFolder fills the list.
    void Refill()
    {
        list->ClearRows();
        testing_support::AppendRows(*list, {"A", "B", "C"});
    }
    QImage Rows() { return list->viewport()->grab().toImage(); }
    QPoint RowCentre(int row) const { return list->visualRect(list->model()->index(row, 0)).center(); }
    // A press gives the list the focus, as a real one does.
    void Click(QPoint at, Qt::KeyboardModifiers modifiers = {})
    {
        list->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, at);
    }

    QWidget window;
    // Both widgets are children of window and are deleted with it; they are declared after it so
    // that it exists when they are built.
    QLineEdit* other = new QLineEdit(&window);
    ui::EntryList* list = new ui::EntryList(&window);
    QImage plain;
    int clicks = 0;
};

// Each way the list comes to have the focus and no selected row: no row
// is drawn as current, and the first Down selects the first row without
// picking it.
TEST_F(EntryListKeyboardTest, WithNoRowSelectedNoneLooksCurrentAndDownSelectsTheFirst)
{
    struct Case
    {
        const char* name;
        std::function<void()> bringAbout;
    };
    const Case cases[] = {
        {"the list takes the focus", [this] { QTest::keyClick(other, Qt::Key_Tab); }},
        {"the rows are filled anew",
         [this] {
             Click(RowCentre(1));
             Refill();
         }},
        {"a press below the last row",
         [this] {
             Click(RowCentre(1));
             Click({RowCentre(2).x(), RowCentre(2).y() + 100});
         }},
        {"Ctrl and a click on the selected row",
         [this] {
             Click(RowCentre(1));
             Click(RowCentre(1), Qt::ControlModifier);
         }},
        {"Ctrl+Space on the selected row",
         [this] {
             Click(RowCentre(1));
             QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
         }},
    };
    // Each case starts from fresh rows with the focus on the line edit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Refill();
        other->setFocus();
        c.bringAbout();
        ASSERT_TRUE(list->hasFocus());
        EXPECT_EQ(list->SelectedRow(), -1);
        // Lets the list repaint before its rows are grabbed.
        QApplication::processEvents();
        // Pixel equality with the baseline means no row carries a current-row frame.
        EXPECT_TRUE(Rows() == plain) << "a row is drawn as current";

        const int clicksBefore = clicks;
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(list->SelectedRow(), 0);
        // Down picks row 0 without a new entryClicked.
        EXPECT_EQ(clicks, clicksBefore);
    }
}

TEST_F(EntryListKeyboardTest, WithNoRowSelectedPageDownAndCtrlEndCountFromTheTop)
{
    // With all three rows fitting in the view, Page Down is expected to reach the last row, 2, and
    // Up, Page Up and Home to stay at the first.
    const std::tuple<const char*, Qt::Key, Qt::KeyboardModifiers, int> cases[] = {
        {"Down", Qt::Key_Down, {}, 0},         {"Up", Qt::Key_Up, {}, 0},
        {"Home", Qt::Key_Home, {}, 0},         {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 2},
        {"Page Down", Qt::Key_PageDown, {}, 2}, {"Page Up", Qt::Key_PageUp, {}, 0},
    };
    for (const auto& [name, key, modifiers, selected] : cases) {
        SCOPED_TRACE(name);
        Refill();
        // Tab focus leaves no row selected before the key press.
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, key, modifiers);
        EXPECT_EQ(list->SelectedRow(), selected);
    }
    // With one row, Page Down selects it.
    list->ClearRows();
    testing_support::AppendRows(*list, {"A"});
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_EQ(list->SelectedRow(), 0);
    // None of the keys in this test raised entryClicked.
    EXPECT_EQ(clicks, 0);
}

class FolderTabsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tabs.resize(300, 200);
        tabs.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    }

    void Press(Qt::MouseButton button, int tab)
    {
        // HeaderRect is in the tabs' own coordinates, where the click is sent.
        QTest::mouseClick(&tabs, button, {}, tabs.HeaderRect(tab).center());
    }

    ui::FolderTabs tabs;
};

// The first AppendTab returns 1, so tab 0 exists from the start; out-of-range indexes make
// SetTabName false and TabName empty.
TEST_F(FolderTabsTest, AppendingAndRenamingNeitherChangeNorRaise)
{
    QSignalSpy changed(&tabs, &ui::FolderTabs::tabChanged);
    // The name is passed and read back as the same bytes.
    EXPECT_EQ(tabs.AppendTab("\xB3\xA3\xD3\xC3"), 1);
    EXPECT_EQ(tabs.AppendTab({}), 2);
    EXPECT_TRUE(tabs.SetTabName(0, "x"));
    EXPECT_FALSE(tabs.SetTabName(3, "y"));
    EXPECT_FALSE(tabs.SetTabName(-1, "y"));
    EXPECT_EQ(tabs.TabName(0), "x");
    EXPECT_EQ(tabs.TabName(1), "\xB3\xA3\xD3\xC3");
    EXPECT_EQ(tabs.TabName(3), "");
    EXPECT_EQ(tabs.CurrentTab(), 0);
    EXPECT_EQ(changed.count(), 0);
}

// A right press on tab 2, a left press on the current tab and a press on the page each leave the
// tab as it is; only the first left press on tab 2 changes it.
TEST_F(FolderTabsTest, OnlyALeftPressOnAnotherHeaderChangesTheCurrentTab)
{
    tabs.AppendTab("one");
    tabs.AppendTab("two");
    std::vector<int> changes;
    int rightPresses = 0;
    QObject::connect(&tabs, &ui::FolderTabs::tabChanged, [&] { changes.push_back(tabs.CurrentTab()); });
    QObject::connect(&tabs, &ui::FolderTabs::rightPressed, [&] { ++rightPresses; });

    Press(Qt::RightButton, 2);
    Press(Qt::LeftButton, 0);
    Press(Qt::LeftButton, 2);
    Press(Qt::LeftButton, 2);
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, {150, 100});  // the page, not a header
    EXPECT_EQ(changes, (std::vector<int>{2}));
    EXPECT_EQ(rightPresses, 1);
    EXPECT_EQ(tabs.CurrentTab(), 2);
}

TEST_F(FolderTabsTest, ScrollButtonsAppearOnlyWhileTheHeadersDoNotFit)
{
    // The scroll buttons are found by their object names.
    auto* left = tabs.findChild<QToolButton*>(QStringLiteral("scrollLeft"));
    auto* right = tabs.findChild<QToolButton*>(QStringLiteral("scrollRight"));
    ASSERT_TRUE(left && right);
    EXPECT_FALSE(right->isVisible());
    // Thirty-nine more headers are too wide for the 300-pixel widget.
    for (int i = 1; i < 40; ++i)
        tabs.AppendTab("folder " + std::to_string(i));
    ASSERT_TRUE(right->isVisible());
    EXPECT_EQ(left->text(), QStringLiteral("<"));
    EXPECT_EQ(right->text(), QStringLiteral(">"));
    EXPECT_EQ(left->toolTip(), QStringLiteral("向左滚动子夹头"));
    EXPECT_EQ(right->toolTip(), QStringLiteral("向右滚动子夹头"));
    EXPECT_EQ(right->size(), QSize(16, 16));
    EXPECT_EQ(right->geometry().right(), tabs.width() - 1);
    EXPECT_FALSE(left->isEnabled());

    // Each press on the right button scrolls by one header, so header 2 comes first and the left
    // button is enabled.
    QTest::mouseClick(right, Qt::LeftButton);
    QTest::mouseClick(right, Qt::LeftButton);
    EXPECT_EQ(testing_support::FirstShownTab(tabs), 2);
    EXPECT_TRUE(left->isEnabled());
    // A press lands on the header shown there, not on the one scrolled out.
    Press(Qt::LeftButton, 3);
    EXPECT_EQ(tabs.CurrentTab(), 3);
    // A header scrolled out of view has an empty rectangle.
    EXPECT_TRUE(tabs.HeaderRect(0).isEmpty());

    // Once every header fits, the buttons hide and the scrolling starts again from the first
    // header.
    tabs.resize(100000, 200);
    EXPECT_FALSE(right->isVisible());
    EXPECT_EQ(testing_support::FirstShownTab(tabs), 0);
}

}  // namespace

// The window as a screen reader sees it, through Qt's accessibility
// interfaces, which the platform's bridge (AT-SPI on Linux) hands on: every
// control named, the folders as page tabs, the rows read as their text, and
// the screen reader's action on a tab doing what a left press does. The
// same tree over AT-SPI is tested end to end (e2e_test.cpp).
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/datadir.h"
#include "support/started.h"
#include "support/texts.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/promotionlabel.h"
#include "ui/renamewindow.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::SettingsFile;
using testing_support::StartedProgram;

QAccessibleInterface* Of(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString NameOf(QAccessibleInterface* interface)
{
    return interface ? interface->text(QAccessible::Name) : QStringLiteral("(none)");
}

// The role and name of each child of the interface, in order.
std::vector<std::pair<QAccessible::Role, QString>> Children(QAccessibleInterface* interface)
{
    std::vector<std::pair<QAccessible::Role, QString>> children;
    for (int i = 0; i < interface->childCount(); ++i)
        children.emplace_back(interface->child(i)->role(), NameOf(interface->child(i)));
    return children;
}

// The tabs' page tabs (the two scroll buttons follow them).
QAccessibleInterface* PageTab(ui::MainWindow& window, int index)
{
    return Of(&window.folderTabs())->child(index);
}

class ScreenReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data.Write("peizhi.ini", SettingsFile({{kCount, "3"}, {storage::FolderNameKey(0), kCommon}, {storage::FolderNameKey(1), kAfterSale}}));
        data.Write("0.txt", EntryFile({kHello, "two\r\nlines"}));
        data.Write("1.txt", EntryFile({"after sale"}));
        app.emplace();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
    }

    ui::MainWindow& Window() { return app->Window(); }

    DataDir data;
    std::optional<StartedProgram> app;
};

TEST_F(ScreenReader, EveryControlHasANameAndItsRole)
{
    ui::MainWindow& window = Window();
    QAccessibleInterface* main = Of(&window);
    EXPECT_EQ(main->role(), QAccessible::Window);
    EXPECT_EQ(NameOf(main), QStringLiteral("Tovrimo"));
    const struct
    {
        QWidget* control;
        QAccessible::Role role;
        QString name;
    } controls[] = {
        {&window.folderTabs(), QAccessible::PageTabList, QStringLiteral("子夹")},
        {&window.entryList(), QAccessible::Table, QStringLiteral("表项")},
        {&window.contentBox(), QAccessible::EditableText, QStringLiteral("内容")},
        {&window.addButton(), QAccessible::Button, QStringLiteral("加添内容")},
        {&window.modifyButton(), QAccessible::Button, QStringLiteral("修改内容")},
        {&window.promotionLabel(), QAccessible::StaticText, QStringLiteral("聚划算—惠生活 聚精彩")},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        QAccessibleInterface* control = Of(c.control);
        EXPECT_EQ(control->role(), c.role);
        EXPECT_EQ(NameOf(control), c.name);
        EXPECT_EQ(control->parent(), main);
    }

    // The rename window's box, while the window is up.
    QString renameBox;
    QAccessible::Role renameRole = QAccessible::NoRole;
    app->user.Rename(0, {}, testing_support::User::Close::Escape, [&](ui::RenameWindow& rename) {
        renameBox = NameOf(Of(&rename.renameBox()));
        renameRole = Of(&rename.renameBox())->role();
        EXPECT_EQ(NameOf(Of(&rename)), QStringLiteral("子夹重命名"));
    });
    EXPECT_EQ(renameBox, QStringLiteral("子夹名"));
    EXPECT_EQ(renameRole, QAccessible::EditableText);
}

// The folders are page tabs named by their titles, the current one
// selected; the scroll buttons are named by what they do, and invisible
// while the headers fit. The rows are read as their text, on one line.
TEST_F(ScreenReader, TheFoldersArePageTabsAndTheRowsReadAsTheirText)
{
    ui::MainWindow& window = Window();
    QAccessibleInterface* tabs = Of(&window.folderTabs());
    EXPECT_EQ(Children(tabs), (std::vector<std::pair<QAccessible::Role, QString>>{
                                  {QAccessible::PageTab, QStringLiteral("常用")},
                                  {QAccessible::PageTab, QStringLiteral("售后")},
                                  {QAccessible::PageTab, QString()},
                                  {QAccessible::Button, QStringLiteral("向左滚动子夹头")},
                                  {QAccessible::Button, QStringLiteral("向右滚动子夹头")},
                              }));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* tab = tabs->child(i);
        EXPECT_EQ(tab->parent(), tabs);
        EXPECT_EQ(tabs->indexOfChild(tab), i);
        EXPECT_EQ(tab->state().selected, i == 0);
        EXPECT_FALSE(tab->state().invisible);
        EXPECT_FALSE(tab->state().focusable);
        const QRect header = window.folderTabs().HeaderRect(i);
        EXPECT_EQ(tab->rect(), QRect(window.folderTabs().mapToGlobal(header.topLeft()), header.size()));
        EXPECT_EQ(tabs->childAt(tab->rect().center().x(), tab->rect().center().y()), tab);
    }
    EXPECT_TRUE(tabs->child(3)->state().invisible);
    EXPECT_FALSE(tabs->state().focusable);

    QAccessibleTableInterface* rows = Of(&window.entryList())->tableInterface();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->columnCount(), 1);
    EXPECT_EQ(NameOf(rows->cellAt(0, 0)), QStringLiteral("您好！"));
    EXPECT_EQ(NameOf(rows->cellAt(1, 0)), QStringLiteral("two lines"));
    EXPECT_EQ(rows->columnDescription(0), QStringLiteral("内容"));
}

// The screen reader's action on a tab makes it current as a left press on
// its header does: the list shows that folder. On the current tab it does
// nothing, and while the rename window is up, nothing either.
TEST_F(ScreenReader, PressingATabMakesItCurrentAsALeftPressDoes)
{
    ui::MainWindow& window = Window();
    QAccessibleActionInterface* second = PageTab(window, 1)->actionInterface();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});

    second->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window.folderTabs().CurrentTab(), 1);
    EXPECT_EQ(app->Rows(), std::vector<std::string>{"after sale"});
    EXPECT_TRUE(PageTab(window, 1)->state().selected);
    EXPECT_FALSE(PageTab(window, 0)->state().selected);

    int loads = 0;
    QObject::connect(&window.folderTabs(), &ui::FolderTabs::tabChanged, [&] { ++loads; });
    second->doAction(QAccessibleActionInterface::pressAction());
    app->user.Rename(1, {}, testing_support::User::Close::Escape, [&](ui::RenameWindow&) {
        PageTab(window, 0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(window.folderTabs().CurrentTab(), 1);
}

}  // namespace

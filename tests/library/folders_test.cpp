/*
 * Tests folder-tab actions on a started program: switching, adding and renaming tabs. After each
 * action the tests check the tab titles, the current tab, the entry rows, the exact bytes of the
 * settings file, and that no entry file was touched. Steps are built by SwitchTo, Add and Rename
 * and run by Perform. For a rename, Perform also checks that nothing changes while the rename
 * window is open. The parameterised cases write the settings and three entry files before the
 * program starts. Separate tests cover a first start with no settings file, a restart that brings
 * the folders back, and a rename window that blocks the main window's input.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/datalock.h"
#include "storage/settings.h"
#include "support/datadir.h"
#include "support/dialogs.h"
#include "support/menus.h"
#include "support/started.h"
#include "support/texts.h"
#include "support/user.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/renamewindow.h"

namespace {

using namespace testing_support::texts;

using testing_support::AnswerNextMenu;
using testing_support::AnswerNextWindow;
using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::MenuSeen;
using testing_support::SettingsFile;
using testing_support::StartedProgram;
using testing_support::User;


// Names in code page 936, and as they are typed.
const std::string kNewName = "\xD0\xC2\xC3\xFB\xD7\xD6";  // 新名字
const std::string kService = "\xBF\xCD\xB7\xFE";         // 客服
const QString kCommonTyped = QStringLiteral("常用");
const QString kNewNameTyped = QStringLiteral("新名字");

// Entries written to 0.txt, 1.txt and 10.txt, so each list is what the rows show when the folder
// with that index is current.
const std::vector<std::string> kFolder0 = {"A", "B", "C"};
const std::vector<std::string> kFolder1 = {"second", kAfterSale};
const std::vector<std::string> kFolder10 = {"tenth"};

// Stored sizes that the window opens at, so that saving the size in effect
// at the start leaves the settings file as it was.
const std::pair<std::string, std::string> kStoredWidth{kWidth, "1043"};
const std::pair<std::string, std::string> kStoredHeight{kHeight, "666"};

// Returns an empty string when no settings file exists, so a missing file and an empty one compare
// equal.
std::string SettingsBytes(const DataDir& data)
{
    const auto files = data.Files();
    const auto it = files.find("peizhi.ini");
    return it == files.end() ? std::string() : it->second;
}

// Every file in DATA but the settings file and the data lock's file, which
// is made empty and never written.
std::map<std::string, std::string> EntryFiles(const DataDir& data)
{
    // Erasing a key that is absent does nothing, so this also works before either file exists.
    std::map<std::string, std::string> files = data.Files();
    files.erase("peizhi.ini");
    files.erase(std::string(storage::kDataLockName));
    return files;
}

// What the user does, step by step.
struct Step
{
    enum class Kind
    {
        Switch,  // left press on `header`
        Add,     // "增加子夹" after a right press on `header`
        Rename,  // "重命名子夹" after a right press on `header`: `pasted`
                 // into the rename box, then Esc or the close box
    };
    Kind kind;
    // For Rename, the cases show that the rename lands on the current tab, not on `header`:
    // Rename(2, …) with tab 0 current renames folder 0.
    int header = 0;
    QString pasted;
    bool closeBox = false;
};

Step SwitchTo(int header)
{
    return {Step::Kind::Switch, header, {}, false};
}
Step Add(int header)
{
    return {Step::Kind::Add, header, {}, false};
}
Step Rename(int header, QString pasted, bool closeBox = false)
{
    return {Step::Kind::Rename, header, std::move(pasted), closeBox};
}

// Runs one step through the user's mouse and menu actions. Steps run in order against the same
// program and data directory.
void Perform(StartedProgram& app, const DataDir& data, const Step& step)
{
    switch (step.kind) {
    case Step::Kind::Switch:
        app.user.PressHeader(step.header);
        break;
    case Step::Kind::Add:
        app.user.ChooseFromFolderMenu(step.header, QStringLiteral("增加子夹"));
        break;
    case Step::Kind::Rename: {
        // Nothing of the rename is applied or written while the window is
        // open, the text pasted.
        const std::string titleBefore = app.Tabs().TabName(app.Tabs().CurrentTab());
        const std::string fileBefore = SettingsBytes(data);
        bool tabChangedWhileOpen = false;
        bool fileChangedWhileOpen = false;
        const std::optional<QString> textOnOpen = app.user.Rename(
            step.header, step.pasted, step.closeBox ? User::Close::CloseBox : User::Close::Escape,
            [&](ui::RenameWindow&) {
                tabChangedWhileOpen = app.Tabs().TabName(app.Tabs().CurrentTab()) != titleBefore;
                fileChangedWhileOpen = SettingsBytes(data) != fileBefore;
            });
        EXPECT_TRUE(textOnOpen.has_value()) << "no rename window";
        // value_or gives "?" so that a rename window that never appeared also fails here, instead
        // of passing as an empty string.
        EXPECT_EQ(textOnOpen.value_or(QStringLiteral("?")), QString()) << "the rename box starts empty";
        EXPECT_FALSE(tabChangedWhileOpen) << "nothing is applied while typing";
        EXPECT_FALSE(fileChangedWhileOpen) << "nothing is written while typing";
        // A modal widget left open after the rename would swallow the input of every later step.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        break;
    }
    }
}

// One parameterised case. `titles` are the expected tab titles as stored bytes, `current` is the
// expected tab index, `rows` the expected entry list, and `settingsAfter` the exact expected
// settings file.
struct FolderCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<Step> steps;
    std::vector<std::string> titles;
    int current;
    std::vector<std::string> rows;
    std::string settingsAfter;
};

// GoogleTest uses this to print the parameter, so failures show only the case's name.
void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class FolderActions : public ::testing::TestWithParam<FolderCase>
{
};

// Each case checks the tabs, the current tab, the entry list, the exact
// bytes of the settings file, and that no entry file was touched.
TEST_P(FolderActions, ChangeTheTabsAndWriteTheSettingsFile)
{
    const FolderCase& c = GetParam();
    DataDir data;
    data.Write("peizhi.ini", SettingsFile(c.settings));
    data.Write("0.txt", EntryFile(kFolder0));
    data.Write("1.txt", EntryFile(kFolder1));
    data.Write("10.txt", EntryFile(kFolder10));
    // Snapshot taken before the start, so the final comparison shows the program wrote no entry
    // file.
    const auto entryFiles = EntryFiles(data);

    StartedProgram app;
    // Presses are only sent once the window is exposed, so they hit headers that are laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.Window()));
    for (const Step& step : c.steps)
        Perform(app, data, step);

    EXPECT_EQ(app.Titles(), c.titles);
    EXPECT_EQ(app.Tabs().CurrentTab(), c.current);
    EXPECT_EQ(app.Rows(), c.rows);
    EXPECT_EQ(SettingsBytes(data), c.settingsAfter);
    EXPECT_EQ(EntryFiles(data), entryFiles);
    EXPECT_TRUE(app.Window().isVisible());
}

// The count says 3 but only folders 0 and 1 are named, so folder 2 shows an empty title. The size
// keys come after the names, which fixes the byte order the expected files must keep.
const std::vector<std::pair<std::string, std::string>> kThreeFolders = {
    {kCount, "3"}, {Name(0), kCommon}, {Name(1), kAfterSale}, kStoredWidth, kStoredHeight};

// Same key order as kThreeFolders, so a match means the program rewrote the values in place rather
// than reordering the keys.
std::string ThreeFoldersWith(const std::string& count, const std::string& name0, const std::string& name1)
{
    return SettingsFile({{kCount, count}, {Name(0), name0}, {Name(1), name1}, kStoredWidth, kStoredHeight});
}

// Eleven folders with only two names: tabs 2 to 10 start untitled. Renaming tab 10 adds its key
// after the size keys, as the case below expects.
const std::vector<std::pair<std::string, std::string>> kElevenFolders = {
    {kCount, "11"}, {Name(0), kCommon}, {Name(1), kAfterSale}, kStoredWidth, kStoredHeight};

// Adding only raises the count by one, for example 3 to 4, leaving titles empty and the current
// tab unchanged. Add(3) in AddTwice uses the header that the first add made. A rename rewrites
// that folder's name key, and an empty box stores an empty name rather than dropping the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderActions,
    ::testing::Values(
        FolderCase{"AddToThreeFolders", kThreeFolders, {Add(0)},
                   {kCommon, kAfterSale, "", ""}, 0, kFolder0,
                   ThreeFoldersWith("4", kCommon, kAfterSale)},
        FolderCase{"AddTwice", kThreeFolders, {Add(0), Add(3)},
                   {kCommon, kAfterSale, "", "", ""}, 0, kFolder0,
                   ThreeFoldersWith("5", kCommon, kAfterSale)},
        FolderCase{"AddWhileAnotherFolderIsCurrent", kThreeFolders, {SwitchTo(1), Add(0)},
                   {kCommon, kAfterSale, "", ""}, 1, kFolder1,
                   ThreeFoldersWith("4", kCommon, kAfterSale)},
        FolderCase{"RenameFirstFolderWithEsc", kThreeFolders, {Rename(0, kNewNameTyped)},
                   {kNewName, kAfterSale, ""}, 0, kFolder0,
                   ThreeFoldersWith("3", kNewName, kAfterSale)},
        FolderCase{"RenameEleventhFolderWithTheCloseBox", kElevenFolders,
                   {SwitchTo(10), Rename(10, kNewNameTyped, true)},
                   {kCommon, kAfterSale, "", "", "", "", "", "", "", "", kNewName}, 10, kFolder10,
                   SettingsFile({{kCount, "11"}, {Name(0), kCommon}, {Name(1), kAfterSale},
                                 kStoredWidth, kStoredHeight, {Name(10), kNewName}})},
        FolderCase{"RenameWithAnEmptyBox", kThreeFolders, {Rename(0, {})},
                   {"", kAfterSale, ""}, 0, kFolder0, ThreeFoldersWith("3", "", kAfterSale)},
        FolderCase{"RenameAfterARightPressOnAnotherHeader", kThreeFolders, {Rename(2, kNewNameTyped)},
                   {kNewName, kAfterSale, ""}, 0, kFolder0,
                   ThreeFoldersWith("3", kNewName, kAfterSale)},
        FolderCase{"RenameTwiceTheBoxStartsEmptyEachTime", kThreeFolders,
                   {Rename(0, kNewNameTyped), Rename(0, QStringLiteral("客服"), true)},
                   {kService, kAfterSale, ""}, 0, kFolder0,
                   ThreeFoldersWith("3", kService, kAfterSale)},
        // Pasted lines give the first one: the tab and the file agree.
        FolderCase{"RenameWithPastedLines", kThreeFolders, {Rename(0, QStringLiteral("客服\r\n[x]\r\n"))},
                   {kService, kAfterSale, ""}, 0, kFolder0,
                   ThreeFoldersWith("3", kService, kAfterSale)},
        // The entry file goes by the folder index, never by the name.
        FolderCase{"TwoFoldersWithOneNameKeepTheirOwnEntries", kThreeFolders,
                   {SwitchTo(1), Rename(1, kCommonTyped), SwitchTo(0), SwitchTo(1)},
                   {kCommon, kCommon, ""}, 1, kFolder1,
                   ThreeFoldersWith("3", kCommon, kCommon)}),
    [](const auto& info) { return std::string(info.param.name); });

// With no settings file and no entry files the program shows one folder, so one add makes the
// count 2.
TEST(FolderActionsFirstStart, AddWithoutASettingsFileCountsTwoFolders)
{
    DataDir data;
    StartedProgram app;
    // Saving the window size at the start may already have made the file.
    const std::string before = SettingsBytes(data);
    Perform(app, data, Add(0));
    EXPECT_EQ(app.Titles(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(app.Tabs().CurrentTab(), 0);
    // With no file yet, the expected bytes are the section header line followed by the count.
    // Otherwise the count line is appended to what start-up wrote. Lines end in CRLF.
    EXPECT_EQ(SettingsBytes(data), (before.empty() ? "[" + kSection + "]\r\n" : before) + kCount + "=2\r\n");
    EXPECT_EQ(EntryFiles(data), (std::map<std::string, std::string>{}));
}

// The first program is destroyed at the end of its block before the second starts on the same data
// directory. Three adds make four folders, and tabs 1 and 3 are renamed. The current tab is not
// restored: the restart opens at tab 0.
TEST(FolderActionsRestart, BringsBackAddedRenamedAndNeverNamedFolders)
{
    DataDir data;
    data.Write("1.txt", EntryFile(kFolder1));
    {
        StartedProgram app;
        Perform(app, data, Add(0));
        Perform(app, data, Add(0));
        Perform(app, data, Add(0));
        Perform(app, data, SwitchTo(1));
        Perform(app, data, Rename(1, QStringLiteral("新名字 😀")));
        Perform(app, data, SwitchTo(3));
        Perform(app, data, Rename(3, kCommonTyped));
    }
    StartedProgram app;
    // Folder 1's expected title is kNewName, a space, then a four-byte sequence for the last typed
    // character.
    EXPECT_EQ(app.Titles(),
              (std::vector<std::string>{"", kNewName + " \x94\x39\xFC\x36", "", kCommon}));
    EXPECT_EQ(app.Tabs().CurrentTab(), 0);
    // After the rename, folder 1 still reads 1.txt, so the entry file goes by index, not by name.
    app.user.PressHeader(1);
    EXPECT_EQ(app.Rows(), kFolder1);
}

// Presses and keys that reach the main window through the window system,
// as a user's do.
void PressThroughWindowSystem(ui::MainWindow& window, QWidget& target, Qt::MouseButton button, QPoint at)
{
    QTest::mouseClick(window.windowHandle(), button, {}, target.mapTo(&window, at));
}

TEST(FolderActionsRenameWindow, LeavesTheMainWindowWithoutInputWhileOpen)
{
    DataDir data;
    data.Write("peizhi.ini", SettingsFile(kThreeFolders));
    data.Write("0.txt", EntryFile(kFolder0));
    data.Write("1.txt", EntryFile(kFolder1));
    StartedProgram app;
    ui::MainWindow& window = app.Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    MenuSeen menuWhileOpen;
    bool answered = false;
    // Runs while the rename window is open. It tries a left press on header 1, a right press that
    // would open the folder menu, a press on the add button and Esc to the main window. Then it
    // types "x" and closes with Esc.
    AnswerNextWindow<ui::RenameWindow>([&](ui::RenameWindow& shown) {
        answered = true;
        PressThroughWindowSystem(window, app.Tabs(), Qt::LeftButton, app.user.HeaderCentre(1));
        // Any menu that opens is recorded in menuWhileOpen and answered, so it cannot block the
        // test.
        AnswerNextMenu(menuWhileOpen, {});
        PressThroughWindowSystem(window, app.Tabs(), Qt::RightButton, app.user.HeaderCentre(1));
        PressThroughWindowSystem(window, window.addButton(), Qt::LeftButton, window.addButton().rect().center());
        QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
        // Delivers the queued presses and keys before typing, so any effect they had would already
        // show.
        QCoreApplication::processEvents();
        QTest::keyClicks(&shown.renameBox(), QStringLiteral("x"));
        QTest::keyClick(&shown.renameBox(), Qt::Key_Escape);
    });
    app.user.ChooseFromFolderMenu(0, QStringLiteral("重命名子夹"));

    ASSERT_TRUE(answered);
    // No menu opened, the tab stayed at 0 and the titles remain three, so none of the main-window
    // input got through. Only the typed "x" was applied.
    EXPECT_FALSE(menuWhileOpen.shown);
    EXPECT_TRUE(window.isVisible()) << "Esc did not reach the main window";
    EXPECT_EQ(app.Tabs().CurrentTab(), 0);
    EXPECT_EQ(app.Rows(), kFolder0);
    EXPECT_EQ(app.Titles(), (std::vector<std::string>{"x", kAfterSale, ""}));
    EXPECT_EQ(SettingsBytes(data), ThreeFoldersWith("3", "x", kAfterSale));

    // The same press reaches the tabs once the window has gone.
    PressThroughWindowSystem(window, app.Tabs(), Qt::LeftButton, app.user.HeaderCentre(1));
    EXPECT_EQ(app.Tabs().CurrentTab(), 1);
}

}  // namespace

// The entry operations, driven as a user drives them: clicks on the rows,
// right presses and the entry menu, typing into the content box, the Add and
// Modify buttons. Each case checks the list, the selection, the content box,
// the clipboard and the bytes of the entry file.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "storage/settings.h"
#include "support/datadir.h"
#include "support/started.h"
#include "support/temp_dir.h"
#include "support/texts.h"
#include "support/user.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::SettingsFile;
using testing_support::StartedProgram;
using testing_support::User;
using testing_support::kBelowRows;
using Rows = std::vector<std::string>;

// The folder every case starts from, unless it brings its own: a plain
// entry, a GBK one and one over two lines.
const QString kHelloText = QStringLiteral("您好！");
const std::string kTwoLines = "two\r\nlines";
const Rows kFolder = {"A", kHello, kTwoLines};

// Bytes that are not valid GBK (a lead byte with a bad second byte, a pair
// of 0xFF) and the lone 0x80 that code page 936 shows as the euro sign.
const Rows kOddBytes = {"ok", "bad\x81\x7F" "end", "\xFF\xFF", "price \x80 5"};

// Entries that the content box cannot show byte for byte: lines ended by LF
// or CR alone (text pasted from other programs), and bytes that show as
// another character (GB18030's A2 E3 shows as the euro sign, which code page
// 936 writes 0x80; 0xFF and a bad pair show as U+FFFD).
const Rows kAsStored = {"lines\nend in\nLF", "lone\rCR", "euro \xA2\xE3 or \x80", "bad\x81\x7F" "end\xFF"};
const QString kLfText = QStringLiteral("lines\nend in\nLF");

// What the clipboard holds before each case: a case that puts nothing there
// leaves it.
const QString kClipboardBefore = QStringLiteral("held before");

const QString kDelete = QStringLiteral("删除表项");
const QString kMoveUp = QStringLiteral("向上移");

struct Step
{
    enum class Kind
    {
        Click,  // a left click on a row
        Menu,   // a right press on a row, then an item of the entry menu
        Type,   // select all in the content box and type text; '\n' is Enter
        Append, // type text at the end of the content box
        Key,    // a key pressed in the entry list
        KeyMenu, // the entry menu from a key pressed in the entry list, then an item
        Add,
        Modify,
    };
    Kind kind;
    int row = 0;
    QString text;
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = {};
};

Step Click(int row)
{
    return {Step::Kind::Click, row, {}};
}
Step Menu(int row, const QString& item)
{
    return {Step::Kind::Menu, row, item};
}
Step Type(const QString& text)
{
    return {Step::Kind::Type, 0, text};
}
Step Append(const QString& text)
{
    return {Step::Kind::Append, 0, text};
}
Step Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    return {Step::Kind::Key, 0, {}, key, modifiers};
}
Step KeyMenu(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& item)
{
    return {Step::Kind::KeyMenu, 0, item, key, modifiers};
}
const Step kAdd{Step::Kind::Add, 0, {}};
const Step kModify{Step::Kind::Modify, 0, {}};

// Three folders: folder 0 holding the given entries, folder 1 one other
// entry, folder 2 without an entry file.
void WriteThreeFolders(const DataDir& data, const Rows& entries)
{
    data.Write("peizhi.ini", SettingsFile({{std::string(storage::kFolderCountKey), "3"},
                                           {std::string(storage::kWindowWidthKey), "1043"},
                                           {std::string(storage::kWindowHeightKey), "666"}}));
    data.Write("0.txt", EntryFile(entries));
    data.Write("1.txt", EntryFile({"other folder"}));
}

void Perform(User& user, const Step& step)
{
    switch (step.kind) {
    case Step::Kind::Click:
        user.ClickRow(step.row);
        break;
    case Step::Kind::Menu:
        user.ChooseFromEntryMenu(step.row, step.text);
        break;
    case Step::Kind::Type:
        user.Type(step.text);
        break;
    case Step::Kind::Append:
        user.Append(step.text);
        break;
    case Step::Kind::Key:
        user.PressKey(step.key, step.modifiers);
        break;
    case Step::Kind::KeyMenu:
        user.ChooseFromEntryMenuByKey(step.key, step.modifiers, step.text);
        break;
    case Step::Kind::Add:
        user.ClickAdd();
        break;
    case Step::Kind::Modify:
        user.ClickModify();
        break;
    }
}

struct OperationCase
{
    const char* name;
    Rows start;
    std::vector<Step> steps;
    Rows rows;
    int selected;
    std::string box;
    std::optional<QString> clipboard;  // absent: the clipboard keeps what it held
    bool writes = true;                // false: the entry file keeps what it held
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class EntryOperations : public ::testing::TestWithParam<OperationCase>
{
};

TEST_P(EntryOperations, ListSelectionContentBoxClipboardAndFileFollow)
{
    const OperationCase& c = GetParam();
    DataDir data;
    WriteThreeFolders(data, c.start);
    StartedProgram app;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.Window()));
    ASSERT_EQ(app.Rows(), c.start);
    QGuiApplication::clipboard()->setText(kClipboardBefore);
    // A save puts a new file in the old one's place: a case that writes
    // nothing leaves the very file the program read.
    const std::string path = data.Path() + "0.txt";
    const testing_support::HeldFile fileRead(path);

    for (const Step& step : c.steps) {
        Perform(app.user, step);
        ASSERT_FALSE(HasFatalFailure());
    }

    EXPECT_EQ(app.Rows(), c.rows);
    EXPECT_EQ(app.List().SelectedRow(), c.selected);
    EXPECT_EQ(app.Window().contentBox().Text(), c.box);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard.value_or(kClipboardBefore));
    EXPECT_EQ(data.Files()["0.txt"], EntryFile(c.writes ? c.rows : c.start));
    EXPECT_EQ(fileRead.NamedBy(path), !c.writes) << (c.writes ? "not written" : "written");

    if (c.writes) {
        // Another folder's header, then the first one's again: the list is
        // read anew from the file.
        app.user.PressHeader(1);
        ASSERT_EQ(app.Tabs().CurrentTab(), 1);
        app.user.PressHeader(0);
        ASSERT_EQ(app.Tabs().CurrentTab(), 0);
        EXPECT_EQ(app.Rows(), c.rows) << "after loading the folder again";
    }
}

const auto With = [](Rows rows, std::initializer_list<std::string> more) {
    rows.insert(rows.end(), more);
    return rows;
};

INSTANTIATE_TEST_SUITE_P(
    Sequences, EntryOperations,
    ::testing::Values(
        // Adding.
        OperationCase{"AddTypedLinesAsCrLf", kFolder, {Type(QStringLiteral("新\n行 two")), kAdd},
                      With(kFolder, {"\xD0\xC2\r\n\xD0\xD0 two"}), -1, "", std::nullopt},
        OperationCase{"AddKeepsTheSelection", kFolder,
                      {Click(1), Type(QStringLiteral("more")), kAdd}, With(kFolder, {"more"}), 1, "",
                      kHelloText},
        OperationCase{"AddEmptyEntry", kFolder, {kAdd}, With(kFolder, {""}), -1, "", std::nullopt},
        OperationCase{"AddDuplicate", kFolder, {Click(0), kAdd}, With(kFolder, {"A"}), 0, "",
                      QStringLiteral("A")},
        OperationCase{"AddToAnEmptyFolder", {}, {Type(QStringLiteral("first")), kAdd}, {"first"}, -1,
                      "", std::nullopt},
        // An emoji is beyond GBK: it is stored as GB18030's four bytes and
        // comes back from the file as it went in.
        OperationCase{"AddEmojiAndPickIt", kFolder,
                      {Type(QStringLiteral("smile \U0001F600")), kAdd, Click(3)},
                      With(kFolder, {"smile \x94\x39\xFC\x36"}), 3, "smile \x94\x39\xFC\x36",
                      QStringLiteral("smile \U0001F600")},
        // A zero character (pasted from another program) is dropped. A file
        // ends at its first zero byte, so keeping it would lose the rest of
        // the entry and every entry after it at the next load.
        OperationCase{"AZeroCharacterIsDroppedAndTheEntriesAfterItSurvive", kFolder,
                      {Type(QString::fromUtf16(u"a\0b", 3)), kAdd, Menu(3, kMoveUp)},
                      {"A", kHello, "ab", kTwoLines}, 3, "", std::nullopt},
        // The euro sign is stored as code page 936 has it, the byte 0x80.
        OperationCase{"AddTypedEuroAsTheSingleByte0x80", kFolder, {Type(QStringLiteral("€5 常用€")), kAdd},
                      With(kFolder, {"\x80" "5 \xB3\xA3\xD3\xC3\x80"}), -1, "", std::nullopt},
        // Rows the user did not touch keep their bytes, valid GBK or not.
        OperationCase{"OddBytesSurviveAnUnrelatedAdd", kOddBytes, {Type(QStringLiteral("new")), kAdd},
                      With(kOddBytes, {"new"}), -1, "", std::nullopt},
        OperationCase{"OddBytesSurviveAnUnrelatedModify", kOddBytes,
                      {Click(0), Type(QStringLiteral("fine")), kModify},
                      {"fine", kOddBytes[1], kOddBytes[2], kOddBytes[3]}, 0, "", QStringLiteral("ok")},

        // An entry picked and then modified or added without an edit keeps
        // its bytes; only text the user changed is encoded anew, every line
        // break as CR LF.
        OperationCase{"ModifyWithoutAnEditKeepsTheBytes", kAsStored,
                      {Click(3), kModify, Click(2), kModify, Click(1), kModify, Click(0), kModify}, kAsStored,
                      0, "", kLfText},
        OperationCase{"AddAPickedEntryWithoutAnEditKeepsTheBytes", kAsStored, {Click(2), kAdd},
                      With(kAsStored, {kAsStored[2]}), 2, "", QStringLiteral("euro € or €")},
        OperationCase{"AnEditedEntryGetsCrLfLineBreaks", kAsStored, {Click(0), Append(QStringLiteral("!")), kModify},
                      {"lines\r\nend in\r\nLF!", kAsStored[1], kAsStored[2], kAsStored[3]}, 0, "", kLfText},

        // Modifying.
        OperationCase{"ModifySelected", kFolder, {Click(1), Type(QStringLiteral("changed")), kModify},
                      {"A", "changed", kTwoLines}, 1, "", kHelloText},
        OperationCase{"ModifyWithAnEmptyBoxEmptiesTheEntry", kFolder, {Click(2), Type({}), kModify},
                      {"A", kHello, ""}, 2, "", QStringLiteral("two\r\nlines")},
        // With no row selected there is nothing to modify, and emptying the
        // box would only lose what the user typed: nothing changes.
        OperationCase{"ModifyWithoutSelectionKeepsTheTypedText", kFolder,
                      {Click(0), Click(kBelowRows), Type(QStringLiteral("keep me")), kModify}, kFolder,
                      -1, "keep me", QString(), false},
        // The arrow keys move the selection without picking.
        OperationCase{"ArrowKeysDoNotPick", kFolder, {Click(0), Key(Qt::Key_Down)}, kFolder, 1, "A",
                      QStringLiteral("A"), false},
        OperationCase{"ModifyTheRowReachedWithTheArrowKeys", kFolder,
                      {Click(0), Key(Qt::Key_Down), Type(QStringLiteral("changed")), kModify},
                      {"A", "changed", kTwoLines}, 1, "", QStringLiteral("A")},

        // Deleting. The content box keeps what it shows.
        OperationCase{"DeleteSelected", kFolder, {Click(1), Menu(1, kDelete)}, {"A", kTwoLines}, -1,
                      kHello, kHelloText},
        OperationCase{"DeleteTheRightPressedRowNotTheSelectedOne", kFolder, {Click(0), Menu(2, kDelete)},
                      {"A", kHello}, -1, "A", QStringLiteral("A")},
        OperationCase{"DeleteTheOnlyEntryLeavesAnEmptyFile", {"A"}, {Menu(0, kDelete)}, {}, -1, "",
                      std::nullopt},
        OperationCase{"DeleteWithoutSelectionRemovesNothing", kFolder,
                      {Click(1), Menu(kBelowRows, kDelete)}, kFolder, -1, kHello, kHelloText},

        // Moving up. The selection stays on the row index, which now holds
        // the entry that was above.
        OperationCase{"MoveUpTheLastRow", kFolder, {Menu(2, kMoveUp)}, {"A", kTwoLines, kHello}, 2, "",
                      std::nullopt},
        OperationCase{"MoveUpTwiceSwapsBack", kFolder, {Menu(2, kMoveUp), Menu(2, kMoveUp)}, kFolder, 2,
                      "", std::nullopt},
        OperationCase{"MoveUpTheFirstRowChangesNothingButRewrites", kFolder, {Menu(0, kMoveUp)}, kFolder,
                      0, "", std::nullopt},
        OperationCase{"MoveUpWithoutSelectionChangesNothingButRewrites", kFolder,
                      {Menu(kBelowRows, kMoveUp)}, kFolder, -1, "", std::nullopt},
        OperationCase{"MoveUpLeavesTheContentBox", kFolder,
                      {Click(2), Type(QStringLiteral("draft")), Menu(1, kMoveUp)}, {kHello, "A", kTwoLines},
                      1, "draft", QStringLiteral("two\r\nlines")},
        OperationCase{"MoveUpARowSetEarlier", kFolder,
                      {Click(1), Type(QStringLiteral("new text")), kModify, Menu(1, kMoveUp)},
                      {"new text", "A", kTwoLines}, 1, "", kHelloText},

        // The entry menu from the keyboard, for the row selected with the
        // arrow keys: the context-menu key and Shift+F10.
        OperationCase{"MenuKeyDeletesTheSelectedRow", kFolder,
                      {Click(0), Key(Qt::Key_Down), KeyMenu(Qt::Key_Menu, {}, kDelete)}, {"A", kTwoLines}, -1,
                      "A", QStringLiteral("A")},
        OperationCase{"ShiftF10MovesTheSelectedRowUp", kFolder,
                      {Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Down),
                       KeyMenu(Qt::Key_F10, Qt::ShiftModifier, kMoveUp)},
                      {"A", kTwoLines, kHello}, 2, "", std::nullopt},
        OperationCase{"MenuKeyWithoutSelectionRemovesNothing", kFolder, {KeyMenu(Qt::Key_Menu, {}, kDelete)},
                      kFolder, -1, "", std::nullopt},

        // Picking writes nothing; the clipboard gets the entry as stored.
        OperationCase{"PickKeepsLoneLineFeeds", kAsStored, {Click(0)}, kAsStored, 0, kAsStored[0], kLfText,
                      false},
        OperationCase{"PickAMultiLineEntry", kFolder, {Click(2)}, kFolder, 2, kTwoLines,
                      QStringLiteral("two\r\nlines"), false},
        OperationCase{"PickBelowTheRowsEmptiesBoxAndClipboard", kFolder, {Click(0), Click(kBelowRows)},
                      kFolder, -1, "", QString(), false},
        OperationCase{"PickReplacesUnsavedTyping", kFolder,
                      {Click(0), Type(QStringLiteral("draft")), Click(0)}, kFolder, 0, "A",
                      QStringLiteral("A"), false},

        // The copy key puts the selected entry on the clipboard as a click
        // does, line breaks and all, and leaves the content box alone.
        OperationCase{"CopyKeyPutsTheExactEntry", kFolder,
                      {Click(0), Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_C, Qt::ControlModifier)}, kFolder,
                      2, "A", QStringLiteral("two\r\nlines"), false},
        OperationCase{"CtrlInsertCopiesToo", kAsStored,
                      {Click(1), Key(Qt::Key_Up), Key(Qt::Key_Insert, Qt::ControlModifier)}, kAsStored, 0,
                      kAsStored[1], kLfText, false},
        OperationCase{"CopyKeyWithoutSelectionKeepsTheClipboard", kFolder, {Key(Qt::Key_C, Qt::ControlModifier)},
                      kFolder, -1, "", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The entry menu from the keyboard opens next to the selected row, scrolled
// into view first, with the items of a right press; Esc in it closes the
// menu, not the program, and runs nothing. Other keys open nothing.
TEST(EntryMenuByKey, OpensNextToTheSelectedRowAndEscClosesOnlyTheMenu)
{
    DataDir data;
    Rows many;
    for (int i = 0; i < 200; ++i)
        many.push_back("entry " + std::to_string(i));
    WriteThreeFolders(data, many);
    StartedProgram app;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.Window()));
    ui::EntryList& list = app.List();
    list.setFocus();
    app.user.PressKey(Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(list.SelectedRow(), 199);
    list.scrollToTop();

    app.user.ChooseFromEntryMenuByKey(Qt::Key_Menu, {}, {}, [&] { app.user.PressEscapeInMenu(); });
    const testing_support::MenuSeen& menu = app.user.LastMenu();
    EXPECT_EQ(menu.name, QStringLiteral("菜单2"));
    EXPECT_EQ(menu.items, (QStringList{kDelete, kMoveUp}));
    const QRect shown = list.visualRect(list.model()->index(199, 0));
    EXPECT_TRUE(shown.top() >= 0 && shown.bottom() < list.viewport()->height()) << "not scrolled to";
    const QPoint below = list.viewport()->mapToGlobal(shown.bottomLeft() + QPoint(0, 1));
    EXPECT_EQ(menu.geometry.topLeft(), below);
    QApplication::processEvents();
    EXPECT_TRUE(app.Window().isVisible());
    EXPECT_EQ(app.Rows(), many);
    EXPECT_EQ(list.SelectedRow(), 199);

    // Neither F10 alone nor the menu key with Ctrl opens a menu.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        testing_support::MenuSeen seen;
        testing_support::AnswerNextMenu(seen, {});
        app.user.PressKey(key, modifiers);
        QApplication::processEvents();
        EXPECT_FALSE(seen.shown);
    }
}

// A save that fails leaves the file as it was and the list with the
// change; the next save of the folder writes it out with the rest.
TEST(SaveFolder, AFailedSaveIsWrittenByTheNextOne)
{
    DataDir data;
    WriteThreeFolders(data, kFolder);
    StartedProgram app;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.Window()));
    const std::string path = data.Path() + "0.txt";
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    app.user.Type(QStringLiteral("kept"));
    app.user.ClickAdd();
    EXPECT_EQ(app.Rows(), With(kFolder, {"kept"}));
    EXPECT_EQ(data.Files()["0.txt"], EntryFile(kFolder));

    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    app.user.Type(QStringLiteral("next"));
    app.user.ClickAdd();
    EXPECT_EQ(data.Files()["0.txt"], EntryFile(With(kFolder, {"kept", "next"})));
}

// The rows go to the current folder's file; a folder that had none gets
// one, and the other folders' files stay as they were.
TEST(SaveFolder, WritesTheCurrentFoldersFileOnly)
{
    DataDir data;
    WriteThreeFolders(data, kFolder);
    StartedProgram app;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.Window()));
    app.user.PressHeader(2);
    ASSERT_EQ(app.Tabs().CurrentTab(), 2);
    ASSERT_EQ(app.List().RowCount(), 0);

    app.user.Type(QStringLiteral("in the third"));
    app.user.ClickAdd();
    std::map<std::string, std::string> files = data.Files();
    EXPECT_EQ(files["2.txt"], EntryFile({"in the third"}));
    EXPECT_EQ(files["0.txt"], EntryFile(kFolder));
    EXPECT_EQ(files["1.txt"], EntryFile({"other folder"}));
}

}  // namespace

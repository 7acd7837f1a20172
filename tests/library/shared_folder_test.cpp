// The program on a data directory that others write too: another copy of
// it on this machine or another, a sync engine, an editor. Driven through
// the real widgets: every operation is applied to the file as it is on
// disk, a change on disk shows without a restart, the tabs follow the
// settings file, and a sync engine's conflict copies are merged.
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "storage/copyid.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "support/datadir.h"
#include "support/file_privileges.h"
#include "support/fs_refusals.h"
#include "support/lock_holder.h"
#include "support/other_writer.h"
#include "support/started.h"
#include "support/said.h"
#include "support/temp_dir.h"
#include "support/texts.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::OtherWriter;
using testing_support::ReadBytes;
using testing_support::SettingsFile;
using testing_support::StartedProgram;
using testing_support::WriteAsOther;
using Rows = std::vector<std::string>;

const QString kDelete = QStringLiteral("删除表项");
const QString kMoveUp = QStringLiteral("向上移");

// How soon a change on a local disk shows.
constexpr int kShownWithinMs = 1000;

// The first folder; the user acts on its second entry, "B".
const Rows kStart = {"A", "B", "C", "D"};
const std::string kSettings = SettingsFile({{kCount, "2"}, {kWidth, "1043"}, {kHeight, "666"}});

void WriteData(const DataDir& data)
{
    data.Write("peizhi.ini", kSettings);
    data.Write("0.txt", EntryFile(kStart));
    data.Write("1.txt", EntryFile({"other folder"}));
}

// The program started on the data directory, with the kernel's notices of
// changes or, as on a network share, without them.
class Program
{
public:
    explicit Program(bool notices)
    {
        if (!notices)
            m_refused.emplace("notify");
        m_app.emplace();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_app->Window()));
    }

    StartedProgram& operator*() { return *m_app; }
    StartedProgram* operator->() { return &*m_app; }

private:
    std::optional<testing_support::RefusedCalls> m_refused;
    std::optional<StartedProgram> m_app;
};

// What the user does to "B", and what another writer did to the folder
// meanwhile: after the user prepared the gesture (typed the text, picked
// the row, opened the menu on it) and before the operation runs.
enum class Operation
{
    kAdd,     // "T" typed, then Add
    kModify,  // "B" picked, "T" typed, then Modify
    kDelete,  // "draft" typed, the menu opened on "B", then its delete item
    kMoveUp,  // the same, then its move-up item
};

enum class Outside
{
    kAdded,     // "N" added at the top
    kMoved,     // "B" moved to the end
    kDeleted,   // "B" deleted
    kModified,  // "B" changed to "B2"
};

Rows OutsideRows(Outside outside)
{
    switch (outside) {
    case Outside::kAdded:
        return {"N", "A", "B", "C", "D"};
    case Outside::kMoved:
        return {"A", "C", "D", "B"};
    case Outside::kDeleted:
        return {"A", "C", "D"};
    case Outside::kModified:
        return {"A", "B2", "C", "D"};
    }
    return {};
}

struct OutsideCase
{
    const char* name;
    Operation operation;
    Outside outside;
    Rows rows;     // the file and the list afterwards
    int selected;  // the selected row afterwards
};

void PrintTo(const OutsideCase& c, std::ostream* os)
{
    *os << c.name;
}

// The user's change applied to the folder as the other writer left it, to
// the entry the user acted on wherever it is now. A modify of an entry
// that is gone adds the text; a delete or a move up of one does nothing.
const OutsideCase kOutsideCases[] = {
    {"AddAfterAnAdd", Operation::kAdd, Outside::kAdded, {"N", "A", "B", "C", "D", "T"}, -1},
    {"AddAfterAMove", Operation::kAdd, Outside::kMoved, {"A", "C", "D", "B", "T"}, -1},
    {"AddAfterADelete", Operation::kAdd, Outside::kDeleted, {"A", "C", "D", "T"}, -1},
    {"AddAfterAModify", Operation::kAdd, Outside::kModified, {"A", "B2", "C", "D", "T"}, -1},
    {"ModifyAfterAnAdd", Operation::kModify, Outside::kAdded, {"N", "A", "T", "C", "D"}, 2},
    {"ModifyAfterAMove", Operation::kModify, Outside::kMoved, {"A", "C", "D", "T"}, 3},
    {"ModifyAfterADeleteAddsTheText", Operation::kModify, Outside::kDeleted, {"A", "C", "D", "T"}, 3},
    {"ModifyAfterAModifyAddsTheText", Operation::kModify, Outside::kModified, {"A", "B2", "C", "D", "T"}, 4},
    {"DeleteAfterAnAdd", Operation::kDelete, Outside::kAdded, {"N", "A", "C", "D"}, -1},
    {"DeleteAfterAMove", Operation::kDelete, Outside::kMoved, {"A", "C", "D"}, -1},
    {"DeleteAfterADelete", Operation::kDelete, Outside::kDeleted, {"A", "C", "D"}, -1},
    {"DeleteAfterAModifyDeletesNothing", Operation::kDelete, Outside::kModified, {"A", "B2", "C", "D"}, -1},
    // The selection stays on the row the entry moved from.
    {"MoveUpAfterAnAdd", Operation::kMoveUp, Outside::kAdded, {"N", "B", "A", "C", "D"}, 2},
    {"MoveUpAfterAMove", Operation::kMoveUp, Outside::kMoved, {"A", "C", "B", "D"}, 3},
    {"MoveUpAfterADeleteMovesNothing", Operation::kMoveUp, Outside::kDeleted, {"A", "C", "D"}, -1},
    {"MoveUpAfterAModifyMovesNothing", Operation::kMoveUp, Outside::kModified, {"A", "B2", "C", "D"}, -1},
};

class OperationAgainstAnOutsideChange
    : public ::testing::TestWithParam<std::tuple<OutsideCase, OtherWriter, bool>>
{
};

// With notices, the list shows the other writer's change before the
// operation runs (inside the open menu, too); without them, the operation
// meets it when it writes. Either way the file and the list end the same.
TEST_P(OperationAgainstAnOutsideChange, AppliesTheChangeToTheFileAsItIs)
{
    const auto& [c, how, notices] = GetParam();
    DataDir data;
    WriteData(data);
    Program app(notices);
    const std::string path = data.Path() + "0.txt";
    const Rows outsideRows = OutsideRows(c.outside);

    const auto change = [&] {
        WriteAsOther(path, EntryFile(outsideRows), how);
        if (notices) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return app->Rows() == outsideRows; }, kShownWithinMs))
                << "not shown within 1 s";
        }
    };
    std::string box;
    switch (c.operation) {
    case Operation::kAdd:
        app->user.Type(QStringLiteral("T"));
        change();
        app->user.ClickAdd();
        break;
    case Operation::kModify:
        app->user.ClickRow(1);
        app->user.Type(QStringLiteral("T"));
        change();
        app->user.ClickModify();
        break;
    case Operation::kDelete:
    case Operation::kMoveUp:
        app->user.Type(QStringLiteral("draft"));
        box = "draft";
        app->user.ChooseFromEntryMenu(1, c.operation == Operation::kDelete ? kDelete : kMoveUp, change);
        break;
    }

    EXPECT_EQ(ReadBytes(path), EntryFile(c.rows));
    EXPECT_EQ(app->Rows(), c.rows);
    EXPECT_EQ(app->List().SelectedRow(), c.selected);
    EXPECT_EQ(app->Window().contentBox().Text(), box);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OperationAgainstAnOutsideChange,
    ::testing::Combine(::testing::ValuesIn(kOutsideCases),
                       ::testing::Values(OtherWriter::kRename, OtherWriter::kInPlace), ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + testing_support::Name(std::get<1>(info.param)) +
               (std::get<2>(info.param) ? "_WithNotices" : "_WithoutNotices");
    });

class ChangeOnDisk : public ::testing::TestWithParam<OtherWriter>
{
};

// A change of the shown folder's file shows within a second: the selection
// stays on the same entry, the content box and the scroll position are
// left alone, and the next operation keeps the change.
TEST_P(ChangeOnDisk, ShowsWithinASecondAndTheNextOperationKeepsIt)
{
    DataDir data;
    Rows many;
    for (int i = 0; i < 200; ++i)
        many.push_back("entry " + std::to_string(i));
    WriteData(data);
    data.Write("0.txt", EntryFile(many));
    Program app(true);
    ui::EntryList& list = app->List();
    app->user.ClickRow(5);
    app->user.Type(QStringLiteral("typing"));
    list.verticalScrollBar()->setValue(40);
    const int scrolled = list.verticalScrollBar()->value();

    Rows changed = many;
    changed.insert(changed.begin(), {"new one", "new two"});
    changed.erase(changed.begin() + 100);
    WriteAsOther(data.Path() + "0.txt", EntryFile(changed), GetParam());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->Rows() == changed; }, kShownWithinMs)) << "not shown within 1 s";
    EXPECT_EQ(list.SelectedRow(), 7);
    EXPECT_EQ(list.RowText(list.SelectedRow()), "entry 5");
    EXPECT_EQ(app->Window().contentBox().Text(), "typing");
    EXPECT_EQ(list.verticalScrollBar()->value(), scrolled);

    app->user.ClickAdd();
    changed.push_back("typing");
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(changed));
    EXPECT_EQ(app->Rows(), changed);
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangeOnDisk, ::testing::Values(OtherWriter::kRename, OtherWriter::kInPlace),
                         [](const auto& info) { return std::string(testing_support::Name(info.param)); });

// The program's own writes are no change to show: the list is never
// filled anew after them, and the tabs keep what they show.
TEST(ChangeOnDisk, OwnWritesShowNothingAnew)
{
    DataDir data;
    WriteData(data);
    Program app(true);
    QSignalSpy refills(app->List().model(), &QAbstractItemModel::modelReset);
    app->user.ClickRow(2);
    app->user.Type(QStringLiteral("T"));
    app->user.ClickAdd();
    app->user.ClickRow(0);
    app->user.Type(QStringLiteral("A2"));
    app->user.ClickModify();
    app->user.ChooseFromEntryMenu(3, kMoveUp);
    app->user.ChooseFromEntryMenu(1, kDelete);
    app->user.ChooseFromFolderMenu(0, QStringLiteral("增加子夹"));
    app->user.Rename(0, QStringLiteral("常用"));
    QTest::qWait(300);

    EXPECT_EQ(refills.count(), 0);
    const Rows rows = {"A2", "D", "C", "T"};
    EXPECT_EQ(app->Rows(), rows);
    EXPECT_EQ(app->List().SelectedRow(), -1);
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(rows));
    EXPECT_EQ(app->Titles(), (std::vector<std::string>{kCommon, "", ""}));
}

// The user goes to another window, which takes everything the program
// does meanwhile, and comes back to the program's window.
void ComeBack(StartedProgram& app, const std::function<void()>& meanwhile = {})
{
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    if (meanwhile)
        meanwhile();
    app.Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app.Window()));
}

// Where no notices come (a network share), the change shows when the user
// comes back to the window, and not before.
TEST(ChangeOnDisk, WithoutNoticesShowsWhenTheWindowIsActivated)
{
    DataDir data;
    WriteData(data);
    Program app(false);

    const Rows changed = {"A", "B", "C", "D", "E"};
    ComeBack(*app, [&] {
        WriteAsOther(data.Path() + "0.txt", EntryFile(changed), OtherWriter::kRename);
        data.Write("peizhi.ini", storage::IniSetValue(kSettings, kSection, Name(1), kAfterSale));
        QTest::qWait(300);
        EXPECT_EQ(app->Rows(), kStart);
        EXPECT_EQ(app->Titles(), (std::vector<std::string>{"", ""}));
    });
    EXPECT_EQ(app->Rows(), changed);
    EXPECT_EQ(app->Titles(), (std::vector<std::string>{"", kAfterSale}));
}

// Another copy added folders and named them, or renamed one: the tabs
// follow within a second; the window keeps its size. A name whose own
// write failed stays as the user gave it, and is written by the next
// settings write, after the folders the other copy added.
TEST(SettingsOnDisk, TheTabsFollowAnotherCopysFoldersAndNames)
{
    DataDir data;
    WriteData(data);
    Program app(true);
    const std::string settings = data.Path() + "peizhi.ini";
    const int width = app->Window().frame().OuterWidth();

    ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);
    {
        testing_support::WithoutFilePrivileges asAnyUser;
        testing_support::Said said;
        app->user.Rename(0, QStringLiteral("常用"));
        const std::string lines = said.finish();
        EXPECT_EQ(testing_support::CountLines(lines), 1) << lines;
    }

    std::string other = storage::IniSetValue(kSettings, kSection, kCount, "4");
    other = storage::IniSetValue(other, kSection, Name(0), "theirs");
    other = storage::IniSetValue(other, kSection, Name(1), kAfterSale);
    other = storage::IniSetValue(other, kSection, Name(3), "fourth");
    other = storage::IniSetValue(other, kSection, kWidth, "700");
    WriteAsOther(settings, other, OtherWriter::kRename);
    const std::vector<std::string> titles = {kCommon, kAfterSale, "", "fourth"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->Titles() == titles; }, kShownWithinMs))
        << "not shown within 1 s";
    EXPECT_EQ(app->Window().frame().OuterWidth(), width);

    app->user.ChooseFromFolderMenu(0, QStringLiteral("增加子夹"));
    EXPECT_EQ(app->Titles(), (std::vector<std::string>{kCommon, kAfterSale, "", "fourth", ""}));
    other = storage::IniSetValue(other, kSection, Name(0), kCommon);
    EXPECT_EQ(ReadBytes(settings), storage::IniSetValue(other, kSection, kCount, "5"));
}

// A folder whose entry file has conflict copies, made by a sync engine when
// two machines changed it at once: at the start and while the program
// runs, the entries only a copy holds are added at the end, and the copy
// goes once that is written.
TEST(ConflictCopies, MergedIntoTheirFolderAndRemoved)
{
    DataDir data;
    WriteData(data);
    const std::string copy0 = "0.sync-conflict-20260101-101010-R33AYCL.txt";
    data.Write(copy0, EntryFile({"A", "from the other side", "B"}));
    Program app(true);
    Rows rows = {"A", "B", "C", "D", "from the other side"};
    EXPECT_EQ(app->Rows(), rows);
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(rows));
    EXPECT_FALSE(std::filesystem::exists(data.Path() + copy0));

    // While it runs: a copy of the shown folder, and one of another folder.
    const std::string copy0Later = "0.sync-conflict-20260102-101010-H4XMO4Z.txt";
    const std::string copy1 = "1 (conflicted copy 2026-01-02 101010).txt";
    WriteAsOther(data.Path() + copy1, EntryFile({"other folder", "more"}), OtherWriter::kRename);
    WriteAsOther(data.Path() + copy0Later, EntryFile({"later", "A"}), OtherWriter::kRename);
    rows.push_back("later");
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->Rows() == rows; }, kShownWithinMs)) << "not shown within 1 s";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !std::filesystem::exists(data.Path() + copy0Later) && !std::filesystem::exists(data.Path() + copy1);
        },
        kShownWithinMs));
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(rows));
    EXPECT_EQ(ReadBytes(data.Path() + "1.txt"), EntryFile({"other folder", "more"}));
}

// A sync engine files a conflict away in two steps: the folder's file is
// renamed to the copy's name, then the version it keeps is put in place.
// A look in between sees a copy without its file: merging it then would
// write a file that the engine's second step throws away, and the copy
// with it. The copy waits for the file.
TEST(ConflictCopies, ACopyWaitsForItsFolderFileToBeBackInPlace)
{
    DataDir data;
    WriteData(data);
    Program app(true);
    const std::string copy = data.Path() + "0.sync-conflict-20260104-101010-R33AYCL.txt";
    ASSERT_EQ(std::rename((data.Path() + "0.txt").c_str(), copy.c_str()), 0);
    // The program has looked (a notice came, and the user came back).
    ComeBack(*app);
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(data.Path() + "0.txt"));

    WriteAsOther(data.Path() + "0.txt", EntryFile({"A", "kept", "B"}), OtherWriter::kRename);
    const Rows rows = {"A", "kept", "B", "C", "D"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->Rows() == rows; }, kShownWithinMs)) << "not shown within 1 s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(copy); }, kShownWithinMs));
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(rows));
}

// A copy that cannot be read stays, and so do the copies of a folder whose
// file cannot be written; each says one line. Once the faults are gone,
// the next look merges them.
TEST(ConflictCopies, ACopyThatCannotBeMergedStays)
{
    DataDir data;
    WriteData(data);
    Program app(false);
    const std::string stuck = "1.sync-conflict-20260103-101010-R33AYCL.txt";
    const std::string unreadable = "0.sync-conflict-20260103-101010-R33AYCL.txt";
    {
        testing_support::WithoutFilePrivileges asAnyUser;
        testing_support::Said said;
        ComeBack(*app, [&] {
            ASSERT_EQ(::chmod((data.Path() + "1.txt").c_str(), 0444), 0);
            data.Write(unreadable, EntryFile({"hidden"}));
            ASSERT_EQ(::chmod((data.Path() + unreadable).c_str(), 0000), 0);
            data.Write(stuck, EntryFile({"kept for later"}));
        });
        const std::string lines = said.finish();
        EXPECT_EQ(testing_support::CountLines(lines), 2) << lines;
    }
    EXPECT_TRUE(std::filesystem::exists(data.Path() + stuck));
    EXPECT_TRUE(std::filesystem::exists(data.Path() + unreadable));
    EXPECT_EQ(ReadBytes(data.Path() + "1.txt"), EntryFile({"other folder"}));
    EXPECT_EQ(app->Rows(), kStart);

    ASSERT_EQ(::chmod((data.Path() + "1.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((data.Path() + unreadable).c_str(), 0644), 0);
    ComeBack(*app);
    const Rows rows = {"A", "B", "C", "D", "hidden"};
    EXPECT_EQ(app->Rows(), rows);
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(rows));
    EXPECT_EQ(ReadBytes(data.Path() + "1.txt"), EntryFile({"other folder", "kept for later"}));
    EXPECT_FALSE(std::filesystem::exists(data.Path() + stuck));
    EXPECT_FALSE(std::filesystem::exists(data.Path() + unreadable));
}

// While another copy holds the data lock past the wait (a slow share, or a
// copy that died holding it on another machine), nothing is written: the
// user's changes stay on screen, one line says why, and they go to the file
// as it is once the lock is free, also after the list went to another
// folder meanwhile.
TEST(DataLockHeldElsewhere, ChangesWaitOnScreenAndAreWrittenOnceTheLockIsFree)
{
    DataDir data;
    WriteData(data);
    Program app(true);
    testing_support::LockHolder other(data.Path());
    ASSERT_TRUE(other.held());
    const pid_t holder = other.pid();
    testing_support::Said said;
    app->user.Type(QStringLiteral("T"));
    app->user.ClickAdd();
    app->user.Type(QStringLiteral("U"));
    app->user.ClickAdd();
    const Rows waiting = {"A", "B", "C", "D", "T", "U"};
    EXPECT_EQ(app->Rows(), waiting);
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(kStart)) << "written without the lock";
    // The other copy's own change, made while it holds the lock.
    data.Write("0.txt", EntryFile({"N", "A", "B", "C", "D"}));
    app->user.PressHeader(1);
    EXPECT_EQ(app->Rows(), Rows{"other folder"});
    other.Release();
    const Rows written = {"N", "A", "B", "C", "D", "T", "U"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadBytes(data.Path() + "0.txt") == EntryFile(written); }, 3000))
        << "not written once the lock was free";
    app->user.PressHeader(0);
    EXPECT_EQ(app->Rows(), written);
    const std::string lines = said.finish();
    EXPECT_EQ(lines, "tovrimo: cannot write " + data.Path() + "0.txt yet: the data lock is held by " +
                         storage::ThisCopy().user + " on " + storage::ThisCopy().host + " (process " +
                         std::to_string(holder) + "); the change waits and is tried again\n");
    EXPECT_EQ(ReadBytes(data.Path() + "1.txt"), EntryFile({"other folder"}));
}

// A copy on this machine that dies holding the lock is seen at once: its
// lock goes, and the change that waited for it is written.
TEST(DataLockHeldElsewhere, TheLockOfACopyThatDiedGoesAtOnce)
{
    DataDir data;
    WriteData(data);
    Program app(true);
    testing_support::LockHolder other(data.Path());
    ASSERT_TRUE(other.held());
    testing_support::Said said;
    app->user.Type(QStringLiteral("T"));
    app->user.ClickAdd();
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(kStart));
    other.Die();
    const Rows written = {"A", "B", "C", "D", "T"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadBytes(data.Path() + "0.txt") == EntryFile(written); }, 3000));
    EXPECT_EQ(app->Rows(), written);
    const std::string lines = said.finish();
    EXPECT_EQ(testing_support::CountLines(lines), 1) << lines;
    EXPECT_NE(lines.find("cannot write " + data.Path() + "0.txt yet"), std::string::npos) << lines;
    EXPECT_EQ(testing_support::ListFolder(data.Path()), (std::vector<std::string>{"0.txt", "1.txt", "peizhi.ini"}));
}

// A share that fails for a moment to make the lock (smbnetfs while its
// worker starts anew says EIO) may hold another copy's lock all the same:
// nothing is written without it. The change stays on screen, one line says
// why, and it is written by itself once the share works again.
TEST(DataLockHeldElsewhere, AShareThatFailsToMakeTheLockKeepsTheChangeWaiting)
{
    DataDir data;
    WriteData(data);
    Program app(true);
    testing_support::Said said;
    ::setenv("TOVRIMO_REFUSE", "create-fails", 1);
    app->user.Type(QStringLiteral("T"));
    app->user.ClickAdd();
    const Rows written = {"A", "B", "C", "D", "T"};
    EXPECT_EQ(app->Rows(), written);
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(kStart)) << "written without the lock";
    QTest::qWait(1500);
    EXPECT_EQ(ReadBytes(data.Path() + "0.txt"), EntryFile(kStart)) << "written without the lock";
    ::unsetenv("TOVRIMO_REFUSE");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadBytes(data.Path() + "0.txt") == EntryFile(written); }, 3000))
        << "not written once the share worked again";
    EXPECT_EQ(app->Rows(), written);
    EXPECT_EQ(said.finish(), "tovrimo: cannot write " + data.Path() +
                                 "0.txt yet: the share fails to make the data lock: Input/output error; the change "
                                 "waits and is tried again\n");
    EXPECT_EQ(testing_support::ListFolder(data.Path()), (std::vector<std::string>{"0.txt", "1.txt", "peizhi.ini"}));
}

}  // namespace

// Faults of the file system met by the running program, through its real
// widgets and real files. Under each fault the user adds an entry (typed,
// then the Add button) and, where the settings file is hit, adds a folder
// and renames one: nothing crashes, no file changes, the list and the tabs
// show what the user did, and every failed write says one line on standard
// error. Once the fault is gone, the next operation writes the user's changes
// into the folder's file, and every settings key that was left behind.
#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/entries.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "support/file_privileges.h"
#include "support/fs_faults.h"
#include "support/fs_refusals.h"
#include "support/rows.h"
#include "support/said.h"
#include "support/started.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/texts.h"
#include "support/tmpfs.h"
#include "support/user.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"

namespace {

using namespace testing_support::texts;

using testing_support::ChangeMode;
using testing_support::EntryFile;
using testing_support::ReadBytes;
using testing_support::Said;
using testing_support::SettingsFile;
using testing_support::StartedProgram;
using testing_support::User;
using testing_support::WriteBytes;
using Rows = std::vector<std::string>;

const std::string kNewName = "\xD0\xC2\xC3\xFB\xD7\xD6";  // 新名字
const QString kNewNameTyped = QStringLiteral("新名字");
const std::string kTyped = "\xC4\xFA\xBA\xC3 1";          // 您好 1
const QString kTypedText = QStringLiteral("您好 1");
const std::string kLater = "later";

const Rows kFolder0 = {"A", "\xB4\xDF\xB8\xB6"};  // 催付
const std::string kSettings =
    SettingsFile({{kCount, "3"},
                  {storage::FolderNameKey(0), kCommon},
                  {storage::FolderNameKey(1), kAfterSale},
                  {std::string(storage::kWindowWidthKey), "1043"},
                  {std::string(storage::kWindowHeightKey), "666"}});

// The data directory on a file system of its own (a small tmpfs when the
// test runs as root, else a plain folder), with three folders.
struct Place
{
    Place()
    {
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        std::filesystem::create_directories(data);
        WriteBytes(settings, kSettings);
        WriteBytes(entries, EntryFile(kFolder0));
        WriteBytes(data + "1.txt", EntryFile({"other"}));
    }
    ~Place() { ::unsetenv("XDG_DATA_HOME"); }

    testing_support::Tmpfs home{1 << 20};
    std::string data = home / "tovrimo/DATA/";
    std::string settings = data + "peizhi.ini";
    std::string entries = data + "0.txt";
};

// Types the text into the content box and clicks the Add button.
void AddEntry(User& user, const QString& text)
{
    user.Type(text);
    user.ClickAdd();
}

// "增加子夹" from the folder menu of the first header.
void AddFolder(User& user)
{
    user.ChooseFromFolderMenu(0, QStringLiteral("增加子夹"));
}

// "重命名子夹" from the folder menu of the first header: the name goes into
// the rename window, which is closed with Esc.
void RenameFolder(User& user, const QString& name)
{
    EXPECT_TRUE(user.Rename(0, name).has_value()) << "no rename window";
}

class ProgramFaults : public ::testing::TestWithParam<testing_support::Fault>
{
};

TEST_P(ProgramFaults, TheUserKeepsTheChangeAndTheNextOperationWritesItOut)
{
    const testing_support::Fault& fault = GetParam();
    using testing_support::Outcome;
    Place place;
    testing_support::FaultPlace where{place.home, place.data, place.entries, place.settings};
    std::optional<StartedProgram> app;
    std::string why;
    if (fault.beforeStart)
        why = fault.make(where);
    app.emplace();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app->Window()));
    if (!fault.beforeStart)
        why = fault.make(where);
    if (!why.empty()) {
        ::unsetenv("TOVRIMO_REFUSE");
        GTEST_SKIP() << why;
    }

    const Rows rowsBefore = app->Rows();
    std::vector<std::string> titles = app->Titles();
    const auto filesBefore = testing_support::Snapshot(place.home.path());
    const std::string settingsBefore =
        std::filesystem::is_regular_file(place.settings) ? ReadBytes(place.settings) : std::string();
    const unsigned long metBefore = fault.refusedCall ? testing_support::RefusedSoFar(fault.refusedCall) : 0;

    // Each action under the fault says one line, or nothing where the
    // write goes into the file itself.
    const int linesPerAction =
        fault.outcome == Outcome::kWrittenInPlace || fault.outcome == Outcome::kReplaced ? 0 : 1;
    auto underFault = [&](const char* what, const std::function<void()>& action) {
        Said capture;
        {
            std::optional<testing_support::WithoutFilePrivileges> unprivileged;
            if (fault.withoutFilePrivileges)
                unprivileged.emplace();
            action();
        }
        const std::string said = capture.finish();
        EXPECT_EQ(testing_support::CountLines(said), linesPerAction) << what << " said: " << said;
    };
    const bool entriesHit = fault.writes & testing_support::kEntryWrite;
    const bool settingsHit = fault.writes & testing_support::kSettingsWrite;
    const testing_support::HeldFile entriesFile(place.entries);
    const testing_support::HeldFile settingsFile(place.settings);
    Rows rows = rowsBefore;
    if (entriesHit) {
        underFault("Add", [&] { AddEntry(app->user, kTypedText); });
        rows.push_back(kTyped);
    }
    if (settingsHit) {
        underFault("增加子夹", [&] { AddFolder(app->user); });
        underFault("重命名子夹", [&] { RenameFolder(app->user, kNewNameTyped); });
        titles.push_back("");
        titles[0] = kNewName;
    }
    // The list shows the folder as it can be read now, with the change on
    // it: where the file reads as missing, the change alone.
    EXPECT_EQ(app->Rows(), fault.entriesGone ? Rows{kTyped} : rows);
    EXPECT_EQ(app->Titles(), titles);
    if (fault.outcome == Outcome::kRefused) {
        EXPECT_EQ(testing_support::Snapshot(place.home.path()), filesBefore) << "a failed write changed what is on disk";
    } else {
        // What the user did is in the files.
        if (entriesHit) {
            EXPECT_EQ(ReadBytes(place.entries), EntryFile(rows));
        }
        if (settingsHit) {
            EXPECT_EQ(ReadBytes(place.settings),
                      storage::IniSetValue(storage::IniSetValue(settingsBefore, kSection, kCount,
                                                                std::to_string(titles.size())),
                                           kSection, storage::FolderNameKey(0), kNewName));
        }
        EXPECT_EQ(testing_support::ListFolder(place.data),
                  (std::vector<std::string>{"0.txt", "1.txt", "peizhi.ini"}));
    }
    if (fault.outcome == Outcome::kWrittenInPlace) {
        if (entriesHit) {
            EXPECT_TRUE(entriesFile.NamedBy(place.entries)) << "not written in place";
        }
        if (settingsHit) {
            EXPECT_TRUE(settingsFile.NamedBy(place.settings)) << "not written in place";
        }
    }
    if (fault.refusedCall) {
        EXPECT_GT(testing_support::RefusedSoFar(fault.refusedCall), metBefore) << "the fault was never met";
    }

    fault.remove(where);
    const std::string settingsLeft =
        std::filesystem::is_regular_file(place.settings) ? ReadBytes(place.settings) : std::string();
    // The next operation of the same kind writes everything out, silently.
    Said capture;
    if (entriesHit) {
        AddEntry(app->user, QString::fromStdString(kLater));
        rows.push_back(kLater);
    }
    if (settingsHit) {
        AddFolder(app->user);
        titles.push_back("");
    }
    EXPECT_EQ(capture.finish(), "");
    EXPECT_EQ(app->Rows(), rows);
    EXPECT_EQ(app->Titles(), titles);
    if (entriesHit) {
        EXPECT_EQ(ReadBytes(place.entries), EntryFile(rows));
    }
    if (settingsHit) {
        // Every key left behind, in the order its write failed: the window
        // size when the start could not store it, the count, the name.
        std::vector<std::pair<std::string, std::string>> keys;
        if (fault.beforeStart) {
            keys.emplace_back(storage::kWindowWidthKey, std::to_string(app->Window().frame().OuterWidth()));
            keys.emplace_back(storage::kWindowHeightKey, std::to_string(app->Window().frame().OuterHeight()));
        }
        keys.emplace_back(kCount, std::to_string(titles.size()));
        keys.emplace_back(storage::FolderNameKey(0), kNewName);
        std::string settings = settingsLeft;
        for (const auto& [key, value] : keys)
            settings = storage::IniSetValue(settings, kSection, key, value);
        EXPECT_EQ(ReadBytes(place.settings), settings);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFaults, ::testing::ValuesIn(testing_support::kFileSystemFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The user keeps the files elsewhere and put links of their own into the
// data directory: the program reads and writes those files through them, in
// place, and leaves nothing beside them.
TEST(Links, OurOwnLinksLeadToOurFiles)
{
    Place place;
    const std::string elsewhere = place.home / "elsewhere/";
    std::filesystem::create_directories(elsewhere);
    for (const std::string name : {"0.txt", "peizhi.ini"}) {
        std::filesystem::rename(place.data + name, elsewhere + name);
        std::filesystem::create_symlink(elsewhere + name, place.data + name);
    }
    StartedProgram app;
    EXPECT_EQ(app.Rows(), kFolder0);
    EXPECT_EQ(app.Titles()[0], kCommon);

    Said capture;
    AddEntry(app.user, kTypedText);
    RenameFolder(app.user, kNewNameTyped);
    EXPECT_EQ(capture.finish(), "");
    Rows rows = kFolder0;
    rows.push_back(kTyped);
    EXPECT_EQ(ReadBytes(elsewhere + "0.txt"), EntryFile(rows));
    EXPECT_EQ(ReadBytes(elsewhere + "peizhi.ini"), storage::IniSetValue(kSettings, kSection, storage::FolderNameKey(0), kNewName));
    EXPECT_TRUE(std::filesystem::is_symlink(place.data + "0.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(place.data + "peizhi.ini"));
    EXPECT_EQ(testing_support::ListFolder(elsewhere), (std::vector<std::string>{"0.txt", "peizhi.ini"}));
    EXPECT_EQ(testing_support::ListFolder(place.data),
              (std::vector<std::string>{"0.txt", "1.txt", "peizhi.ini"}));
}

// A save that failed is tried once more before the list shows another
// folder, and at the end of the program.
TEST(WritesLeftPending, AChangeOfFolderWritesTheFolderWhoseSaveFailed)
{
    Place place;
    StartedProgram app;
    ChangeMode(place.entries, 0444);
    AddEntry(app.user, kTypedText);
    ChangeMode(place.entries, 0644);
    EXPECT_EQ(ReadBytes(place.entries), EntryFile(kFolder0));

    app.user.PressHeader(1);
    Rows rows = kFolder0;
    rows.push_back(kTyped);
    EXPECT_EQ(ReadBytes(place.entries), EntryFile(rows));
    EXPECT_EQ(app.Rows(), Rows{"other"});
    app.user.PressHeader(0);
    EXPECT_EQ(app.Rows(), rows);
}

TEST(WritesLeftPending, TheEndOfTheProgramWritesWhatIsPending)
{
    Place place;
    Rows rows = kFolder0;
    rows.push_back(kTyped);
    {
        StartedProgram app;
        ChangeMode(place.entries, 0444);
        ChangeMode(place.settings, 0444);
        AddEntry(app.user, kTypedText);
        RenameFolder(app.user, kNewNameTyped);
        AddFolder(app.user);
        ChangeMode(place.entries, 0644);
        ChangeMode(place.settings, 0644);
        EXPECT_EQ(ReadBytes(place.entries), EntryFile(kFolder0));
        EXPECT_EQ(ReadBytes(place.settings), kSettings);
    }
    EXPECT_EQ(ReadBytes(place.entries), EntryFile(rows));
    EXPECT_EQ(ReadBytes(place.settings),
              storage::IniSetValue(storage::IniSetValue(kSettings, kSection, storage::FolderNameKey(0), kNewName),
                                   kSection, kCount, "4"));
}

// A window size that could not be stored is owed by the move that stored
// it: the end writes that size, not one the window was resized to since at
// its bottom-right corner, which no move stored.
TEST(WritesLeftPending, TheEndOfTheProgramWritesTheSizeAMoveCouldNotStore)
{
    Place place;
    {
        StartedProgram app;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.Window()));
        QWindow& native = *app.Window().windowHandle();
        const ui::OuterFrame& frame = app.Window().frame();
        const QSize margins(frame.OuterWidth() - native.width(), frame.OuterHeight() - native.height());
        ChangeMode(place.settings, 0444);
        native.resize(QSize(900, 500) - margins);
        QTRY_COMPARE(frame.OuterWidth(), 900);
        {
            Said capture;
            const int left = frame.OuterLeft();
            native.setPosition(native.position() + QPoint(40, 30));
            QTRY_COMPARE(frame.OuterLeft(), left + 40);
            QApplication::processEvents();
            EXPECT_EQ(testing_support::CountLines(capture.finish()), 1);
        }
        native.resize(QSize(800, 450) - margins);
        QTRY_COMPARE(frame.OuterWidth(), 800);
        ChangeMode(place.settings, 0644);
        EXPECT_EQ(ReadBytes(place.settings), kSettings);
    }
    EXPECT_EQ(ReadBytes(place.settings),
              storage::IniSetValue(storage::IniSetValue(kSettings, kSection, storage::kWindowWidthKey, "900"),
                                   kSection, storage::kWindowHeightKey, "500"));
}

// A folder that could not be written when the user left it stays as its file
// has it; the user's change is gone, but nothing else is, and the failure
// said so.
TEST(WritesLeftPending, AFolderStillFailingWhenLeftKeepsItsFile)
{
    Place place;
    StartedProgram app;
    ChangeMode(place.entries, 0444);
    AddEntry(app.user, kTypedText);
    Said capture;
    app.user.PressHeader(1);
    EXPECT_EQ(testing_support::CountLines(capture.finish()), 1);
    EXPECT_EQ(ReadBytes(place.entries), EntryFile(kFolder0));
    app.user.PressHeader(0);
    EXPECT_EQ(app.Rows(), kFolder0);
}

// A folder shown empty because its file could not be read is not written
// while it cannot be read: that would throw away every entry the file holds.
// Once it can be read, the changes the user made meanwhile go to it as it
// is.
TEST(WritesLeftPending, AFolderWhoseFileCouldNotBeReadIsNotWrittenOver)
{
    Place place;
    ChangeMode(place.entries, 0000);
    std::optional<StartedProgram> app;
    {
        testing_support::WithoutFilePrivileges asAnyUser;
        app.emplace();
    }
    EXPECT_EQ(app->Rows(), Rows{});
    {
        testing_support::WithoutFilePrivileges asAnyUser;
        Said capture;
        AddEntry(app->user, kTypedText);
        EXPECT_EQ(testing_support::CountLines(capture.finish()), 1);
    }
    EXPECT_EQ(app->Rows(), Rows{kTyped});
    EXPECT_EQ(ReadBytes(place.entries), EntryFile(kFolder0));

    ChangeMode(place.entries, 0644);
    Said capture;
    AddEntry(app->user, QString::fromStdString(kLater));
    EXPECT_EQ(capture.finish(), "");
    const Rows rows = {kFolder0[0], kFolder0[1], kTyped, kLater};
    EXPECT_EQ(app->Rows(), rows);
    EXPECT_EQ(ReadBytes(place.entries), EntryFile(rows));
    app.reset();

    StartedProgram again;
    EXPECT_EQ(again.Rows(), rows);
}

}  // namespace

// Two copies of the real program on one data directory, as on two machines
// that share it: each with a runtime folder and an X server of its own,
// driven from outside as users drive them. Copy B prepares a gesture, copy
// A does a whole operation and its write is on disk, then B completes its
// gesture: the files end as though A had gone first and B after it, B's
// change applied to the entry B acted on, wherever it is then. Nothing is
// lost.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/entries.h"
#include "storage/ini.h"
#include "storage/settings.h"
#include "support/datadir.h"
#include "support/other_writer.h"
#include "support/rows.h"
#include "support/sanitizer_allowance.h"
#include "support/texts.h"
#include "support/x_copy.h"
#include "support/xserver.h"
#include "ui/entrylist.h"
#include "ui/layout.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::Eventually;
using testing_support::ReadBytes;
using testing_support::SettingsFile;
using testing_support::XCopy;
using testing_support::XServer;
using Rows = std::vector<std::string>;

const int kWriteOnDiskMs = static_cast<int>(5000 * testing_support::kTimeFactor);

// The first folder; each copy acts on "B" (row 1), and B on "C" (row 2)
// where the rows differ.
const Rows kStart = {"A", "B", "C", "D"};
const int kFolders = 2;
const std::map<int, std::string> kNames = {{0, "first"}, {1, "second"}};

void WriteData(const DataDir& data)
{
    data.Write("peizhi.ini", SettingsFile({{kCount, std::to_string(kFolders)},
                                           {Name(0), kNames.at(0)},
                                           {Name(1), kNames.at(1)},
                                           {kWidth, "1043"},
                                           {kHeight, "666"}}));
    data.Write("0.txt", EntryFile(kStart));
}

// Where the controls lie in a main window of the given size: the layout's
// rectangles, and the rows as an entry list of that size lays them out.
class Places
{
public:
    explicit Places(QSize window)
        : m_layout(ui::ProportionalLayout(window.width(), window.height()))
    {
        const QRect rect = m_layout[ui::Control::EntryList];
        m_list.resize(rect.size());
        auto rows = std::make_shared<const Rows>(kStart);
        m_list.AppendRows(rows, testing_support::Views(*rows));
        m_list.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_list));
    }

    QPoint Centre(ui::Control control) const { return m_layout[control].center(); }
    // Near the left end of the row: its one column is far wider than the list.
    QPoint Row(int row) const
    {
        const QRect cell = m_list.visualRect(m_list.model()->index(row, 0));
        return m_layout[ui::Control::EntryList].topLeft() + m_list.viewport()->geometry().topLeft() +
               QPoint(cell.left() + 40, cell.center().y());
    }
    // A point on the row of headers of the folder tabs.
    QPoint Tabs() const { return m_layout[ui::Control::FolderTabs].topLeft() + QPoint(30, 10); }

private:
    ui::ControlGeometry m_layout;
    ui::EntryList m_list;
};

// What the files say: the first folder's entries, the folder count and the
// name keys.
struct Library
{
    Rows rows;
    int folders = kFolders;
    std::map<int, std::string> names = kNames;

    bool operator==(const Library&) const = default;
};

Rows Entries(const DataDir& data)
{
    return testing_support::Strings(storage::SplitEntryViews(ReadBytes(data.Path() + "0.txt")));
}

Library Read(const DataDir& data)
{
    Library library;
    library.rows = Entries(data);
    const std::string settings = ReadBytes(data.Path() + "peizhi.ini");
    library.folders = std::stoi(storage::IniGetValue(settings, kSection, kCount).value_or("0"));
    library.names.clear();
    for (int i = 0; i < library.folders + 2; ++i) {
        if (const auto name = storage::IniGetValue(settings, kSection, Name(i)))
            library.names[i] = *name;
    }
    return library;
}

std::string Print(const Library& library)
{
    std::string text = "rows:";
    for (const std::string& row : library.rows)
        text += " [" + row + "]";
    text += "; folders: " + std::to_string(library.folders) + "; names:";
    for (const auto& [folder, name] : library.names)
        text += " " + std::to_string(folder) + "=" + name;
    return text;
}

struct Operation
{
    enum class Kind
    {
        kAdd,        // text typed into the content box, then Add
        kModify,     // the row picked, text typed, then Modify
        kDelete,     // the entry menu opened on the row, then its delete item
        kMoveUp,     // the same, then its move-up item
        kAddFolder,  // the folder menu opened, then "增加子夹"
        kRename,     // "重命名子夹" chosen and text typed, then the window closed
    };
    Kind kind;
    int row = -1;

    std::string Name() const
    {
        const char* names[] = {"Add", "Modify", "Delete", "MoveUp", "AddFolder", "Rename"};
        return names[static_cast<int>(kind)] + (row >= 0 ? std::to_string(row) : std::string());
    }
};
using Kind = Operation::Kind;

// The operation done to the library by a user whose list showed kStart, to
// the entry that user acted on wherever it is now: a modify of an entry
// that is gone adds the text, a delete or a move up of one does nothing.
void Apply(Library& library, const Operation& op, const std::string& text)
{
    Rows& rows = library.rows;
    const auto at = op.row >= 0 ? std::find(rows.begin(), rows.end(), kStart[static_cast<std::size_t>(op.row)])
                                : rows.end();
    switch (op.kind) {
    case Kind::kAdd:
        rows.push_back(text);
        break;
    case Kind::kModify:
        if (at == rows.end())
            rows.push_back(text);
        else
            *at = text;
        break;
    case Kind::kDelete:
        if (at != rows.end())
            rows.erase(at);
        break;
    case Kind::kMoveUp:
        if (at != rows.end() && at != rows.begin())
            std::iter_swap(at, at - 1);
        break;
    case Kind::kAddFolder:
        ++library.folders;
        break;
    case Kind::kRename:
        library.names[0] = text;
        break;
    }
}

// The gesture up to its last step, and that step.
void Prepare(XCopy& copy, const Places& places, const Operation& op, const QString& text)
{
    const auto menu = [&](QPoint at) {
        const int windows = copy.Windows();
        copy.Click(at, 3);
        ASSERT_TRUE(Eventually([&] { return copy.Windows() > windows; }, kWriteOnDiskMs)) << "no menu";
    };
    switch (op.kind) {
    case Kind::kModify:
        copy.Click(places.Row(op.row));
        [[fallthrough]];
    case Kind::kAdd:
        copy.Click(places.Centre(ui::Control::ContentBox));
        copy.Keys({QStringLiteral("ctrl+a")});
        copy.Type(text);
        break;
    case Kind::kDelete:
    case Kind::kMoveUp:
        menu(places.Row(op.row));
        break;
    case Kind::kAddFolder:
        menu(places.Tabs());
        break;
    case Kind::kRename: {
        menu(places.Tabs());
        copy.Keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        ASSERT_TRUE(Eventually([&] { return copy.Shows(QStringLiteral("子夹重命名")); }, kWriteOnDiskMs))
            << "no rename window";
        // It opens centred on the screen, over the main window.
        copy.PointerTo(QPoint(640, 512));
        copy.Type(text);
        break;
    }
    }
    ASSERT_TRUE(copy.Quiet());
}

void Complete(XCopy& copy, const Places& places, const Operation& op)
{
    switch (op.kind) {
    case Kind::kAdd:
        copy.Click(places.Centre(ui::Control::AddButton));
        break;
    case Kind::kModify:
        copy.Click(places.Centre(ui::Control::ModifyButton));
        break;
    case Kind::kDelete:
    case Kind::kAddFolder:
        copy.Keys({QStringLiteral("Down"), QStringLiteral("Return")});
        break;
    case Kind::kMoveUp:
        copy.Keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        break;
    case Kind::kRename:
        copy.Keys({QStringLiteral("Escape")});
        break;
    }
}

struct Pair
{
    Operation a;
    Operation b;
};

// Every operation against every other; where both act on rows, on the same
// row and on different ones.
std::vector<Pair> AllPairs()
{
    const std::vector<Operation> ops = {{Kind::kAdd},    {Kind::kModify, 1},  {Kind::kDelete, 1},
                                        {Kind::kMoveUp, 1}, {Kind::kAddFolder}, {Kind::kRename}};
    std::vector<Pair> pairs;
    for (const Operation& a : ops) {
        for (const Operation& b : ops) {
            pairs.push_back({a, b});
            if (a.row >= 0 && b.row >= 0)
                pairs.push_back({a, {b.kind, 2}});
        }
    }
    return pairs;
}

class TwoCopies : public ::testing::TestWithParam<bool>
{
};

// With notices B shows A's write before it completes (inside an open menu
// or the rename window, too); without them, as on a network share, B's list
// is as it was and its write meets A's.
TEST_P(TwoCopies, InterleavedOperationsEndAsOneAfterTheOther)
{
    const bool notices = GetParam();
    XServer serverA, serverB;
    ASSERT_FALSE(serverA.Display().isEmpty() || serverB.Display().isEmpty()) << "no X server";
    QStringList environmentB;
    if (!notices) {
        const QString sanitizerOptions = qEnvironmentVariable("ASAN_OPTIONS");
        environmentB << QStringLiteral("LD_PRELOAD=" TOVRIMO_FS_REFUSALS) << QStringLiteral("TOVRIMO_REFUSE=notify")
                     << QStringLiteral("ASAN_OPTIONS=") + sanitizerOptions + QStringLiteral(":verify_asan_link_order=0");
    }
    std::optional<Places> places;
    QElapsedTimer timer;
    timer.start();
    for (const Pair& pair : AllPairs()) {
        const std::string name = pair.a.Name() + " then " + pair.b.Name();
        SCOPED_TRACE(name);
        DataDir data;
        WriteData(data);
        QTemporaryDir runtimeA, runtimeB;
        XCopy a(data, serverA, runtimeA.path());
        XCopy b(data, serverB, runtimeB.path(), environmentB);
        ASSERT_TRUE(a.Shown() && b.Shown()) << "no window";
        if (!places) {
            places.emplace(a.Size());
            // The rows are where they are computed to be: a click picks one.
            a.Click(places->Row(2));
            ASSERT_TRUE(Eventually([&] { return a.Clipboard() == QStringLiteral("C"); }, kWriteOnDiskMs))
                << "the rows are not where they were computed to be";
        }
        ASSERT_EQ(a.Size(), b.Size());

        Library afterA{kStart};
        Apply(afterA, pair.a, pair.a.kind == Kind::kRename ? "nameA" : "fromA");
        Library serial = afterA;
        Apply(serial, pair.b, pair.b.kind == Kind::kRename ? "nameB" : "fromB");

        Prepare(b, *places, pair.b, pair.b.kind == Kind::kRename ? QStringLiteral("nameB") : QStringLiteral("fromB"));
        ASSERT_FALSE(HasFatalFailure());
        Prepare(a, *places, pair.a, pair.a.kind == Kind::kRename ? QStringLiteral("nameA") : QStringLiteral("fromA"));
        ASSERT_FALSE(HasFatalFailure());
        Complete(a, *places, pair.a);
        ASSERT_TRUE(Eventually([&] { return Read(data) == afterA; }, kWriteOnDiskMs))
            << "A's write is not on disk: " << Print(Read(data));
        // With notices, B takes A's write in now.
        ASSERT_TRUE(b.Quiet());
        Complete(b, *places, pair.b);
        EXPECT_TRUE(Eventually([&] { return Read(data) == serial; }, kWriteOnDiskMs))
            << Print(Read(data)) << "\ninstead of " << Print(serial);
        EXPECT_TRUE(b.Quiet());
        EXPECT_TRUE(a.End());
        EXPECT_TRUE(b.End());
        EXPECT_EQ(Print(Read(data)), Print(serial)) << "after both ended";
    }
    std::printf("%zu pairs %s notices in %.1f s\n", AllPairs().size(), notices ? "with" : "without",
                static_cast<double>(timer.elapsed()) / 1000);
}

INSTANTIATE_TEST_SUITE_P(Notices, TwoCopies, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithNotices" : "WithoutNotices"; });

class OutsideWriter : public ::testing::TestWithParam<testing_support::OtherWriter>
{
};

// Another writer replaces the shown folder's file or writes into it while
// the program shows it: a click on the first row picks the new entry there
// within a second, and the next operation keeps the change.
TEST_P(OutsideWriter, TheRunningProgramShowsTheChangeAndKeepsIt)
{
    XServer server;
    ASSERT_FALSE(server.Display().isEmpty()) << "no X server";
    DataDir data;
    WriteData(data);
    QTemporaryDir runtime;
    XCopy copy(data, server, runtime.path());
    ASSERT_TRUE(copy.Shown()) << "no window";
    const Places places(copy.Size());

    const Rows changed = {"N", "A", "B", "C", "D"};
    QElapsedTimer timer;
    testing_support::WriteAsOther(data.Path() + "0.txt", EntryFile(changed), GetParam());
    timer.start();
    EXPECT_TRUE(Eventually(
        [&] {
            copy.Click(places.Row(0));
            return copy.Clipboard() == QStringLiteral("N");
        },
        static_cast<int>(1000 * testing_support::kTimeFactor)))
        << "not shown within 1 s";
    std::printf("shown after %lld ms\n", static_cast<long long>(timer.elapsed()));

    copy.Click(places.Centre(ui::Control::ContentBox));
    copy.Keys({QStringLiteral("ctrl+a")});
    copy.Type(QStringLiteral("typed"));
    copy.Click(places.Centre(ui::Control::AddButton));
    Rows rows = changed;
    rows.push_back("typed");
    EXPECT_TRUE(Eventually([&] { return Entries(data) == rows; }, kWriteOnDiskMs)) << Print(Read(data));
    EXPECT_TRUE(copy.End());
    EXPECT_EQ(Entries(data), rows);
}

INSTANTIATE_TEST_SUITE_P(Writers, OutsideWriter,
                         ::testing::Values(testing_support::OtherWriter::kRename, testing_support::OtherWriter::kInPlace),
                         [](const auto& info) { return std::string(testing_support::Name(info.param)); });

}  // namespace

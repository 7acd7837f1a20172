/*
 * Checks how the program starts from the files in its data directory: which folder tabs it shows,
 * that the first folder is loaded exactly once, and the window's size and centred position. It
 * also checks what happens when the stored folder count is absurd, and the order of window events
 * during start. Each test writes a settings file and entry files into a fresh DataDir, then starts
 * the program through Started, which counts list resets from the start onward. The Running fixture
 * starts on three folders. Its tests drive header presses, context menus and the promotion label
 * through the user helper or QTest.
 */
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "library/program.h"
#include "storage/settings.h"
#include "support/datadir.h"
#include "support/menus.h"
#include "support/rows.h"
#include "support/started.h"
#include "support/texts.h"
#include "support/user.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"
#include "ui/promotionlabel.h"

namespace {

using namespace testing_support::texts;

using testing_support::AnswerNextMenu;
using testing_support::DataDir;
using testing_support::EntryFile;
using testing_support::MenuSeen;
using testing_support::SettingsFile;


// Folder names and entries in code page 936.
const std::string kReminder = "\xB4\xDF\xB8\xB6";    // 催付
// Holds an empty entry, one with a CRLF line break and one with a byte 0x80, so the check shows
// that each one comes back from the file unchanged.
const std::vector<std::string> kFirstFolder = {kHello, "", "line one\r\nline two", "\x80 5", "last"};
const std::vector<std::string> kSecondFolder = {"second", kAfterSale};

// The window's frame where the design size centres it on the 1920 x 1080
// test screen.
const QPoint kCentred{(1920 - 1043) / 2, (1080 - 666) / 2};

// How often LoadFolder emptied the list; made before the program starts.
struct ResetCount
{
    // Because ResetCount is listed as the first base, it is constructed before StartedProgram. The
    // spy the start callback assigns is therefore not overwritten by a later initialisation.
    std::unique_ptr<QSignalSpy> resets;
};

// The program as it starts, on its own data directory, counting how often
// LoadFolder emptied the list.
class Started : private ResetCount, public testing_support::StartedProgram
{
public:
    explicit Started(const DataDir&)
        : StartedProgram([this](ui::MainWindow& window) {
            // The list model's modelReset signal fires each time LoadFolder empties the list, so
            // the spy counts folder loads from start onward.
            resets = std::make_unique<QSignalSpy>(window.entryList().model(), &QAbstractItemModel::modelReset);
        })
    {
    }

    // The spy's count is the number of resets recorded so far; after start it is 1.
    int Loads() const { return static_cast<int>(resets->count()); }
};

struct StartCase
{
    const char* name;
    std::optional<std::string> settings;  // no settings file when absent
    std::vector<std::string> titles;
    // With -1 the test compares the window's geometry height with its minimumHeight instead of an
    // outer height.
    QSize frame;  // height -1: the lowest the window system allows
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartUp : public ::testing::TestWithParam<StartCase>
{
};

// Every case writes the same two entry files, so only the settings file decides the titles and the
// frame.
TEST_P(StartUp, RestoresFoldersFirstFolderAndWindowSize)
{
    const StartCase& c = GetParam();
    DataDir data;
    if (c.settings)
        data.Write("peizhi.ini", *c.settings);
    data.Write("0.txt", EntryFile(kFirstFolder));
    data.Write("1.txt", EntryFile(kSecondFolder));

    Started started(data);
    ui::MainWindow& window = started.Window();
    EXPECT_EQ(started.Titles(), c.titles);
    EXPECT_EQ(started.Tabs().CurrentTab(), 0);
    EXPECT_EQ(testing_support::Strings(started.List().Rows()), kFirstFolder);
    EXPECT_EQ(started.List().SelectedRow(), -1);
    // A second reset here would mean start-up loaded the first folder twice.
    EXPECT_EQ(started.Loads(), 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.frame().OuterWidth(), c.frame.width());
    if (c.frame.height() >= 0)
        EXPECT_EQ(window.frame().OuterHeight(), c.frame.height());
    else
        EXPECT_EQ(window.geometry().height(), window.minimumHeight());
    // Every case expects the same corner, (438, 207), the centred position for the 1043 x 666
    // design size.
    EXPECT_EQ(QPoint(window.frame().OuterLeft(), window.frame().OuterTop()), kCentred);
}

// Sizes: width 499 and width -5 fall back to 700 x 400. Width 500 is kept, with height 0 giving
// the minimum height. Sizes are capped at the screen: 2500 x 700 becomes 1920 x 700. Folder
// counts: count 0, negative or unreadable leaves one tab, titled from Name(0) if present. A name
// key at index 3 is ignored when the count is 3, and a missing Name(1) gives an empty title.
INSTANTIATE_TEST_SUITE_P(
    Data, StartUp,
    ::testing::Values(
        StartCase{"NoSettingsFile", std::nullopt, {""}, {700, 400}},
        StartCase{"ThreeNamedFolders",
                  SettingsFile({{Name(0), kCommon}, {kCount, "3"}, {Name(1), kAfterSale},
                                {Name(2), kReminder}, {kWidth, "1043"}, {kHeight, "666"}}),
                  {kCommon, kAfterSale, kReminder}, {1043, 666}},
        StartCase{"MissingNameKey",
                  SettingsFile({{kCount, "3"}, {Name(0), kCommon}, {Name(2), kReminder}}),
                  {kCommon, "", kReminder}, {700, 400}},
        StartCase{"NameKeyBeyondCount",
                  SettingsFile({{kCount, "3"}, {Name(0), kCommon}, {Name(3), "x"}}),
                  {kCommon, "", ""}, {700, 400}},
        StartCase{"CountZero", SettingsFile({{kCount, "0"}, {Name(0), kCommon}, {Name(1), "x"}}),
                  {kCommon}, {700, 400}},
        StartCase{"CountNegative", SettingsFile({{kCount, "-1"}, {Name(1), "x"}}), {""}, {700, 400}},
        StartCase{"CountGarbage", SettingsFile({{kCount, "many"}, {Name(1), "x"}}), {""}, {700, 400}},
        StartCase{"Width499", SettingsFile({{kWidth, "499"}, {kHeight, "900"}}), {""}, {700, 400}},
        StartCase{"WidthNegative", SettingsFile({{kWidth, "-5"}, {kHeight, "900"}}), {""}, {700, 400}},
        StartCase{"Width500HeightZero", SettingsFile({{kWidth, "500"}, {kHeight, "0"}}), {""}, {500, -1}},
        StartCase{"Size1200x800", SettingsFile({{kWidth, "1200"}, {kHeight, "800"}}), {""}, {1200, 800}},
        // No larger than the test screen's 1920 x 1080.
        StartCase{"Size40000x40000", SettingsFile({{kWidth, "40000"}, {kHeight, "40000"}}), {""}, {1920, 1080}},
        StartCase{"Size2500x700", SettingsFile({{kWidth, "2500"}, {kHeight, "700"}}), {""}, {1920, 700}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder count near 2^31, from a damaged or hand-edited settings file,
// would ask for two billion tabs: the start would never end. Past 10,000
// the count is held to what the data shows, and no folder that has a name
// or entries is lost.
TEST(StartUpLimits, AnAbsurdFolderCountRestoresTheFoldersTheDataShows)
{
    // Each case gives the stored count, the name keys to write, the indices that get an entry
    // file, and the tab count expected.
    const struct
    {
        const char* name;
        std::string count;
        std::vector<std::pair<int, std::string>> names;
        std::vector<int> entryFiles;
        int tabs;
    } cases[] = {
        {"ten thousand as stored", "10000", {{9999, kCommon}}, {}, 10'000},
        {"no more than ten thousand empty ones", "2147483647", {{1, kCommon}}, {0}, 10'000},
        {"up to the highest named folder", "2147483647", {{12'345, kCommon}}, {}, 12'346},
        {"up to the highest folder with entries", "2147483647", {{1, kCommon}}, {20'000}, 20'001},
        {"never more than stored", "15000", {}, {20'000}, 15'000},
        {"never more than a hundred thousand", "2147483647", {{2'000'000, kCommon}}, {}, 100'000},
    };
    // Each case gets its own data directory and program, so tabs from one case never carry into
    // the next.
    for (const auto& c : cases) {
        DataDir data;
        std::vector<std::pair<std::string, std::string>> keys{{kCount, c.count}};
        for (const auto& [index, name] : c.names)
            keys.emplace_back(Name(index), name);
        data.Write("peizhi.ini", SettingsFile(keys));
        for (int index : c.entryFiles)
            data.Write(std::to_string(index) + ".txt", EntryFile({"x"}));
        Started started(data);
        EXPECT_EQ(started.Tabs().TabCount(), c.tabs) << c.name;
        for (const auto& [index, name] : c.names) {
            // Names at or past the expected tab count are not checked. In the last case,
            // Name(2000000) lies beyond the 100,000 tabs.
            if (index < c.tabs) {
                EXPECT_EQ(started.Tabs().TabName(index), name) << c.name;
            }
        }
    }
}

TEST(StartUpEvents, CreatedRunsFirstThenPositionAndSizeOnceBeforeTheWindowShows)
{
    DataDir data;
    data.Write("peizhi.ini", SettingsFile({{kWidth, "1200"}, {kHeight, "800"}}));
    std::unique_ptr<library::Program> program = library::Program::Create();
    ui::MainWindow& window = program->Window();
    std::vector<std::string> events;
    // Each returned closure records its event name and adds " shown" if the window is already
    // visible. An entry with " shown" would therefore mean an event came after showing.
    const auto record = [&](const char* name) {
        // The name is captured by value because record's parameter no longer exists when the
        // signal later calls the closure.
        return [&, name] { events.push_back(name + std::string(window.isVisible() ? " shown" : "")); };
    };
    QObject::connect(&window, &ui::MainWindow::created, record("created"));
    QObject::connect(&window, &ui::MainWindow::sizeChanged, record("size"));
    QObject::connect(&window, &ui::MainWindow::positionChanged, record("position"));
    // Start is called after the connections so that events raised during start are recorded.
    program->Start();
    // The created event's size writes raise the size event inside it.
    EXPECT_EQ(events, (std::vector<std::string>{"size", "size", "created", "position", "size"}));
}

// The program started on three folders, the first one holding entries.
class Running : public ::testing::Test
{
protected:
    Running()
    {
        data.Write("peizhi.ini", SettingsFile({{kCount, "3"}, {Name(0), kCommon}, {Name(1), kAfterSale},
                                               {kWidth, "1043"}, {kHeight, "666"}}));
        data.Write("0.txt", EntryFile({"A", "B", "C"}));
        data.Write("1.txt", EntryFile(kSecondFolder));
        // started is constructed here, after the files are written; the data member is declared
        // first, so it exists by then.
        started.emplace(data);
    }

    // A fatal assertion in SetUp stops the test body from running, which one in the constructor
    // would not.
    void SetUp() override { ASSERT_TRUE(QTest::qWaitForWindowExposed(&app().Window())); }

    Started& app() { return *started; }
    testing_support::User& user() { return started->user; }

    DataDir data;
    std::optional<Started> started;
};

TEST_F(Running, LeftPressOnAnotherHeaderLoadsItsFolderAndOnTheCurrentOneNothing)
{
    // The text lets the test check that switching folders does not touch the content box.
    app().Window().contentBox().SetText("draft");
    user().PressHeader(1);
    EXPECT_EQ(app().Tabs().CurrentTab(), 1);
    EXPECT_EQ(testing_support::Strings(app().List().Rows()), kSecondFolder);
    EXPECT_EQ(app().Loads(), 2);

    // Pressing the header that is already current must not reload, so the count stays at 2.
    user().PressHeader(1);
    EXPECT_EQ(app().Loads(), 2);

    // A folder without an entry file has no entries; the content box keeps
    // its text throughout.
    user().PressHeader(2);
    // There is no 2.txt, so folder 2 loads as an empty list, yet still counts as a load.
    EXPECT_EQ(app().List().RowCount(), 0);
    EXPECT_EQ(app().Loads(), 3);
    EXPECT_EQ(app().Window().contentBox().Text(), "draft");
}

// ChooseFromFolderMenu is given no item, so the menu is only looked at; the current tab and the
// load count stay as they were.
TEST_F(Running, RightPressOnAnotherHeaderShowsTheFolderMenuAndChangesNothing)
{
    user().ChooseFromFolderMenu(1, {});
    EXPECT_TRUE(user().LastMenu().shown);
    EXPECT_EQ(user().LastMenu().items, (QStringList{QStringLiteral("增加子夹"), QStringLiteral("重命名子夹")}));
    EXPECT_EQ(app().Tabs().CurrentTab(), 0);
    EXPECT_EQ(app().Loads(), 1);
}

TEST_F(Running, RightPressOnARowSelectsItBeforeTheChosenCommandRuns)
{
    // Row 0 is selected first, so the value seen while the menu is open shows whether the right
    // press has already moved the selection.
    user().ClickRow(0);
    QSignalSpy chosen(&app().Window(), &ui::MainWindow::deleteEntryChosen);

    MenuSeen seen;
    // -2 is neither a row nor -1 (no selection), so it stays -2 if the callback never runs.
    int selectedDuringMenu = -2;
    AnswerNextMenu(seen, QStringLiteral("删除表项"), [&] { selectedDuringMenu = app().List().SelectedRow(); });
    // Pressed here rather than through the user's menu gesture, to see the
    // list between the press and the command.
    QTest::mousePress(app().List().viewport(), Qt::RightButton, {}, user().RowCentre(2));
    QTest::mouseRelease(app().List().viewport(), Qt::RightButton, {}, user().RowCentre(2));

    EXPECT_EQ(seen.items, (QStringList{QStringLiteral("删除表项"), QStringLiteral("向上移")}));
    EXPECT_EQ(selectedDuringMenu, 0);
    EXPECT_EQ(app().List().SelectedRow(), 2);
    // The command runs afterwards, on the row the right press selected.
    ASSERT_TRUE(chosen.count() == 1 || chosen.wait(2000));
    // Row 2, "C", is the one deleted, which shows the command acted on the right-pressed row.
    EXPECT_EQ(testing_support::Strings(app().List().Rows()), (std::vector<std::string>{"A", "B"}));
}

class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this slot by name for http URLs, so no browser opens during the test.
    void open(const QUrl& url) { urls << url; }
};

TEST_F(Running, LeftPressOnThePromotionLabelOpensTheOneAddress)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    // The right click must open nothing; if it did, the size check below would fail with two URLs.
    QTest::mouseClick(&app().Window().promotionLabel(), Qt::RightButton);
    QTest::mouseClick(&app().Window().promotionLabel(), Qt::LeftButton);
    // The handler is removed before the assertions, so a failing ASSERT cannot leave it installed
    // for later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.urls.size(), 1);
    const QUrl& url = catcher.urls.front();
    EXPECT_EQ(url.scheme(), QStringLiteral("http"));
    EXPECT_TRUE(url.host().endsWith(QStringLiteral("example.com")));
    // A '%' in the fully encoded query shows that characters outside ASCII were percent-encoded.
    EXPECT_TRUE(url.query(QUrl::FullyEncoded).contains(QLatin1Char('%')));
}

}  // namespace

#include "startup_test.moc"

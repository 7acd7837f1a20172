// The entry operations on a folder of 100,000 entries (about 20 MB), on the
// real main window with its handlers, offscreen.
//
// A change rewrites the whole entry file, so its floor is the least a safe
// save of those rows does: join them, write a new file in the same
// directory, flush it, rename it over another and flush the directory,
// measured in the same iteration as the operation, so that both see the
// same disk and the same load. Reported as medians: the
// handler (op_ms, the benchmark's time), the repaint it causes once the
// event loop runs (paint_ms), the floor, and the handler's ratio to it.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchdata.h"
#include "library/program.h"
#include "library/shownfolder.h"
#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/paths.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"

namespace {

constexpr int kEntries = 100'000;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The program with every handler, started on a data directory on the disk
// the user's files would be on (TOVRIMO_BENCH_DIR, or the working
// directory), not in memory.
class Subject
{
public:
    Subject()
    {
        const char* base = std::getenv("TOVRIMO_BENCH_DIR");
        std::string pattern = std::string(base ? base : std::filesystem::current_path().c_str()) +
                              "/tovrimo-bench-XXXXXX";
        m_home = ::mkdtemp(pattern.data());
        // A second folder, without entries, to switch to and back.
        bench_data::Write(m_home, 2, kEntries);
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        m_program = library::Program::Create();
        if (!m_program) {
            std::fprintf(stderr, "entries_bench: another copy holds the data directory\n");
            std::exit(1);
        }
        m_program->Start();
        if (!QTest::qWaitForWindowExposed(&Window()))
            std::fprintf(stderr, "entries_bench: the window was never shown\n");
    }
    ~Subject()
    {
        m_program.reset();
        std::filesystem::remove_all(m_home);
    }

    ui::MainWindow& Window() { return m_program->Window(); }
    ui::EntryList& List() { return Window().entryList(); }

    void Select(int row)
    {
        List().selectionModel()->select(List().model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The floor: the minimal atomic save of the folder's rows as they are
    // now, beside the entry file: the rows joined, written to a new file,
    // flushed to disk, renamed over a file of their own, and the rename
    // flushed with the folder.
    double MinimalAtomicSave()
    {
        const std::string folder = storage::DataPath();
        const std::string temporary = folder + "floor.tmp";
        const std::string target = folder + "floor.txt";
        const Clock::time_point start = Clock::now();
        const std::string bytes = storage::JoinEntries(List().Rows());
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool saved = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                     ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        saved = saved && ::rename(temporary.c_str(), target.c_str()) == 0;
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        saved = saved && dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0)
            ::close(dir);
        const double ms = Milliseconds(Clock::now() - start);
        return saved ? ms : -1;
    }

private:
    std::string m_home;
    std::unique_ptr<library::Program> m_program;
};

// Made at the first use, and gone before the application object is: a
// window must not outlive it.
std::unique_ptr<Subject> g_program;

Subject& Started()
{
    if (!g_program) {
        g_program = std::make_unique<Subject>();
        qAddPostRoutine([] { g_program.reset(); });
    }
    return *g_program;
}

// One user action, and the repaint it causes once the event loop runs, in
// milliseconds.
struct Times
{
    double action;
    double paint;
};
Times Timed(const std::function<void()>& action)
{
    const Clock::time_point start = Clock::now();
    action();
    const Clock::time_point acted = Clock::now();
    QCoreApplication::processEvents();
    return {Milliseconds(acted - start), Milliseconds(Clock::now() - acted)};
}

// Runs the action once per iteration (prepare runs before it, untimed), each
// time next to the floor.
void AgainstTheFloor(benchmark::State& state, const std::function<void()>& prepare,
                     const std::function<void()>& action)
{
    Subject& program = Started();
    if (program.List().RowCount() < kEntries - 1000) {
        state.SkipWithError("the folder did not load whole");
        return;
    }
    std::vector<double> operation;
    std::vector<double> paint;
    std::vector<double> floor;
    for (auto _ : state) {
        prepare();
        const Times times = Timed(action);
        state.SetIterationTime(times.action / 1000);
        operation.push_back(times.action);
        paint.push_back(times.paint);
        const double floorMs = program.MinimalAtomicSave();
        if (floorMs < 0) {
            state.SkipWithError("the floor's save failed");
            return;
        }
        floor.push_back(floorMs);
    }
    state.counters["op_ms"] = Median(operation);
    state.counters["paint_ms"] = Median(paint);
    state.counters["floor_ms"] = Median(floor);
    state.counters["ratio"] = Median(operation) / Median(floor);
}

// A typical reply, typed into the content box.
const std::string kTyped = "Reply: thanks for waiting, your parcel left the warehouse today "
                           "\xC4\xFA\xBA\xC3\xA3\xA1 and arrives in two or three days.";

// Target for every entry operation: within 1.10 times the floor.
void BM_AddEntry(benchmark::State& state)
{
    Subject& program = Started();
    program.Select(kEntries / 2);
    AgainstTheFloor(
        state, [&] { program.Window().contentBox().SetText(kTyped); },
        [&] { program.Window().addButton().click(); });
}
BENCHMARK(BM_AddEntry)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void BM_ModifyEntry(benchmark::State& state)
{
    Subject& program = Started();
    AgainstTheFloor(
        state,
        [&] {
            program.Select(kEntries / 2);
            program.Window().contentBox().SetText(kTyped);
        },
        [&] { program.Window().modifyButton().click(); });
}
BENCHMARK(BM_ModifyEntry)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The menu item's event, as it arrives after the menu has closed.
void BM_MoveEntryUp(benchmark::State& state)
{
    Subject& program = Started();
    AgainstTheFloor(
        state, [&] { program.Select(kEntries / 2); },
        [&] { emit program.Window().moveEntryUpChosen(); });
}
BENCHMARK(BM_MoveEntryUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void BM_DeleteEntry(benchmark::State& state)
{
    Subject& program = Started();
    AgainstTheFloor(
        state, [&] { program.Select(kEntries / 2); },
        [&] { emit program.Window().deleteEntryChosen(); });
}
BENCHMARK(BM_DeleteEntry)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The write alone, for the share of the operations above that is not the
// file's.
void BM_SaveFolder(benchmark::State& state)
{
    Subject& program = Started();
    library::ShownFolder folder(program.List());
    folder.Show(0);
    AgainstTheFloor(state, [] {}, [&] { folder.Rewrite(); });
}
BENCHMARK(BM_SaveFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// What a save does before it writes, when the file is as the program last
// wrote it: the data lock, and the check of the file against the stamp its
// own save left (the check that ShowChangesOnDisk makes, the same as the
// save's). Target: under 1% of BM_SaveFolder.
void BM_CheckBeforeSave(benchmark::State& state)
{
    Subject& program = Started();
    library::ShownFolder folder(program.List());
    folder.Show(0);
    folder.Rewrite();
    const QSignalSpy refills(program.List().model(), &QAbstractItemModel::modelReset);
    for (auto _ : state) {
        const storage::DataLock lock(storage::DataPath());
        folder.ShowChangesOnDisk();
    }
    if (refills.count() != 0)
        state.SkipWithError("the check found a change");
}
BENCHMARK(BM_CheckBeforeSave)->Unit(benchmark::kMicrosecond);

// Another writer changed the 20 MB folder while the program shows it: the
// reload when the user comes back to the window (reading it, applying what
// is pending, showing it with the selection kept), against LoadFolder of
// the same folder (a left press on its header, from the empty second
// folder), each iteration both, in turn. Target: the reload no dearer than
// LoadFolder.
void BM_ReloadAfterOutsideChange(benchmark::State& state)
{
    Subject& program = Started();
    ui::MainWindow& window = program.Window();
    ui::FolderTabs& tabs = window.folderTabs();
    const std::string path = storage::EntryFilePath(0);
    const std::string other = path + ".other-writer";
    // Two versions of the folder that differ in their last entry.
    std::string versions[2];
    versions[0] = storage::JoinEntries(program.List().Rows());
    versions[1] = versions[0];
    versions[1].insert(versions[1].size() - storage::kEntrySeparator.size(), " (changed)");
    const int last = program.List().RowCount() - 1;
    program.Select(kEntries / 2);
    std::vector<double> reload;
    std::vector<double> load;
    int n = 0;
    for (auto _ : state) {
        // Written as a sync engine writes: a new file, flushed to disk and
        // renamed over the old one.
        const std::string& bytes = versions[++n % 2];
        const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                             ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!written || ::rename(other.c_str(), path.c_str()) != 0) {
            state.SkipWithError("the other writer could not write");
            return;
        }
        const Times reloaded = Timed([&] { emit window.activated(); });
        if (program.List().RowText(last).ends_with(" (changed)") != (n % 2 == 1)) {
            state.SkipWithError("the change was not shown");
            return;
        }
        QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.HeaderRect(1).center());
        QCoreApplication::processEvents();
        const Times loaded =
            Timed([&] { QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.HeaderRect(0).center()); });
        state.SetIterationTime(reloaded.action / 1000);
        reload.push_back(reloaded.action);
        load.push_back(loaded.action);
    }
    state.counters["reload_ms"] = Median(reload);
    state.counters["load_folder_ms"] = Median(load);
    state.counters["ratio"] = Median(reload) / Median(load);
}
BENCHMARK(BM_ReloadAfterOutsideChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// A click on a row in the middle of the folder: the selection, the content
// box and the clipboard, and the repaint. Target: under 5 ms.
void BM_PickEntry(benchmark::State& state)
{
    Subject& program = Started();
    ui::EntryList& list = program.List();
    const int first = kEntries / 2;
    list.scrollTo(list.model()->index(first, 0), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    const QPoint rows[2] = {list.visualRect(list.model()->index(first + 1, 0)).center(),
                            list.visualRect(list.model()->index(first + 2, 0)).center()};
    std::vector<double> operation;
    std::vector<double> total;
    int n = 0;
    for (auto _ : state) {
        const QPoint at = rows[n++ % 2];
        const Times times = Timed([&] { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at); });
        state.SetIterationTime(times.action / 1000);
        operation.push_back(times.action);
        total.push_back(times.action + times.paint);
    }
    if (program.Window().contentBox().Text().empty())
        state.SkipWithError("the click picked nothing");
    state.counters["op_ms"] = Median(operation);
    state.counters["with_paint_ms"] = Median(total);
}
BENCHMARK(BM_PickEntry)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace

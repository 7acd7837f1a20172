// Storage speed on a 100,000-entry folder (about 20 MB) and a settings file
// with 1,000 folders, each next to the floor it is measured against.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchdata.h"

#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/files.h"
#include "storage/numbers.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "storage/stamp.h"

namespace {

// A data directory on the disk the user's files would be on, not in memory.
class BenchData
{
public:
    BenchData()
    {
        const char* base = std::getenv("TOVRIMO_BENCH_DIR");
        std::string pattern = std::string(base ? base : std::filesystem::current_path().c_str()) +
                              "/tovrimo-bench-XXXXXX";
        m_home = ::mkdtemp(pattern.data());
        bench_data::Write(m_home, 1000, 100000);
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        storage::InitPaths();
        fileBytes = *storage::ReadWholeFile(storage::EntryFilePath(0));
        entries = storage::SplitEntryViews(fileBytes);
    }
    ~BenchData()
    {
        storage::ReleasePaths();
        std::filesystem::remove_all(m_home);
    }

    // Views into fileBytes.
    std::vector<std::string_view> entries;
    std::string fileBytes;

private:
    std::string m_home;
};

BenchData& Data()
{
    static BenchData data;
    return data;
}

// Floor: reading the file alone, from the page cache.
void BM_ReadFileOnly(benchmark::State& state)
{
    Data();
    const std::string path = storage::EntryFilePath(0);
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    int error = 0;
    for (auto _ : state) {
        storage::ReadWholeFile(path, buffer, size, error);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond);

// Read and split into entries: the target is 1 GB/s or more.
void BM_ReadEntryFile(benchmark::State& state)
{
    const std::size_t size = Data().fileBytes.size();
    std::size_t count = 0;
    for (auto _ : state) {
        storage::FolderFile file = storage::ReadEntryFile(0);
        count = file.entries.size();
        benchmark::DoNotOptimize(file.entries.data());
    }
    if (count != Data().entries.size())
        state.SkipWithError("the folder did not read back whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ReadEntryFile)->Unit(benchmark::kMillisecond);

// For comparison: the split by stepping one character at a time.
void BM_SplitByStepping(benchmark::State& state)
{
    const std::string& text = Data().fileBytes;
    const std::string_view s = storage::kEntrySeparator;
    for (auto _ : state) {
        std::vector<std::string> out;
        std::size_t p = 0, c = 0;
        while (text.size() - c >= s.size()) {
            if (text.compare(c, s.size(), s) == 0) {
                out.emplace_back(text, p, c - p);
                c += s.size();
                p = c;
            } else {
                const auto byte = static_cast<unsigned char>(text[c]);
                c += byte >= 0x81 && byte <= 0xFE ? 2 : 1;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitByStepping)->Unit(benchmark::kMillisecond);

// Floor: one plain write of the same bytes and fsync, over the old file.
void BM_PlainWriteAndFsync(benchmark::State& state)
{
    const std::string path = storage::DataPath() + "plain.txt";
    const std::string& bytes = Data().fileBytes;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

// Join, write to a temporary file, flush, rename over the folder file.
void BM_WriteEntryFile(benchmark::State& state)
{
    const auto& entries = Data().entries;
    for (auto _ : state) {
        if (!storage::WriteEntryFile(1, entries))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Data().fileBytes.size()));
}
BENCHMARK(BM_WriteEntryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What start-up reads of a settings file with 1,000 folders: the count, the
// names one by one, each read seeing the file as it is now. Target: < 20 ms.
void BM_ReadAllFolderNames(benchmark::State& state)
{
    Data();
    for (auto _ : state) {
        std::string first = storage::ReadSetting(storage::FolderNameKey(0));
        const std::int32_t count = storage::ReadSettingNumber(storage::kFolderCountKey);
        for (std::int32_t i = 1; i < count; ++i)
            benchmark::DoNotOptimize(storage::ReadSetting(storage::FolderNameKey(i)));
        benchmark::DoNotOptimize(storage::ReadSettingNumber(storage::kWindowWidthKey));
        benchmark::DoNotOptimize(storage::ReadSettingNumber(storage::kWindowHeightKey));
        if (count != 1000)
            state.SkipWithError("the settings did not read back");
    }
}
BENCHMARK(BM_ReadAllFolderNames)->Unit(benchmark::kMillisecond);

// A settings file of range(0) MB, mostly name keys, the window size last,
// in a data directory of its own while it lives.
class LargeSettings
{
public:
    explicit LargeSettings(std::int64_t megabytes)
    {
        Data();
        const char* previous = std::getenv("XDG_DATA_HOME");
        m_previous = previous ? previous : "";
        const char* base = std::getenv("TOVRIMO_BENCH_DIR");
        std::string pattern = std::string(base ? base : std::filesystem::current_path().c_str()) +
                              "/tovrimo-bench-XXXXXX";
        m_home = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(m_home + "/tovrimo/DATA");
        std::FILE* out = std::fopen((m_home + "/tovrimo/DATA/peizhi.ini").c_str(), "wb");
        std::string file = "[" + std::string(storage::kSettingsSection) + "]\r\n" +
                           std::string(storage::kFolderCountKey) + "=3\r\n";
        for (std::int32_t folder = 0; static_cast<std::int64_t>(file.size()) < (megabytes << 20); ++folder)
            file += storage::FolderNameKey(folder) + "=" + std::string(80, 'n') + "\r\n";
        file += std::string(storage::kWindowWidthKey) + "=1043\r\n" + std::string(storage::kWindowHeightKey) + "=666\r\n";
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
        bytes = static_cast<std::int64_t>(file.size());
        ::setenv("XDG_DATA_HOME", m_home.c_str(), 1);
        storage::InitPaths();
    }
    ~LargeSettings()
    {
        ::setenv("XDG_DATA_HOME", m_previous.c_str(), 1);
        storage::InitPaths();
        std::filesystem::remove_all(m_home);
    }

    std::int64_t bytes = 0;

private:
    std::string m_home;
    std::string m_previous;
};

// Floor: reading the settings file into room that is used again, as each
// settings write does first.
void BM_ReadLargeSettingsFile(benchmark::State& state)
{
    const LargeSettings settings(state.range(0));
    std::string buffer;
    int error = 0;
    storage::ReadWholeFileInto(storage::SettingsPath(), buffer, error);  // the room is there
    for (auto _ : state) {
        storage::ReadWholeFileInto(storage::SettingsPath(), buffer, error);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * settings.bytes);
}
BENCHMARK(BM_ReadLargeSettingsFile)->Arg(64)->Arg(256)->Iterations(10)->Unit(benchmark::kMillisecond);

// What one window move costs on that file: the width and the height
// written, both as they are. Against two reads of the floor, for any size.
void BM_WindowMoveOnLargeSettings(benchmark::State& state)
{
    const LargeSettings settings(state.range(0));
    storage::WriteSettingNumber(storage::kWindowWidthKey, 1043);  // the room is there
    for (auto _ : state) {
        if (!storage::WriteSettingNumber(storage::kWindowWidthKey, 1043) ||
            !storage::WriteSettingNumber(storage::kWindowHeightKey, 666))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * settings.bytes * 2);
}
BENCHMARK(BM_WindowMoveOnLargeSettings)->Arg(64)->Arg(256)->Iterations(10)->Unit(benchmark::kMillisecond);

// A data directory shared by several copies: before each write, a copy
// checks whether the folder's file changed since it read or wrote it, under
// the data lock. Target: the check costs under 1% of the save it comes
// before, when nothing changed.

// The floor: the save that gives the stamp, the wait for the clock's tick
// included.
void BM_SaveFolderWithStamp(benchmark::State& state)
{
    const std::vector<std::string_view> entries = storage::SplitEntryViews(Data().fileBytes);
    storage::FileStamp stamp;
    for (auto _ : state) {
        if (!storage::WriteEntryFile(2, entries, &stamp))
            state.SkipWithError("write failed");
    }
    if (stamp.racy)
        state.SkipWithError("the stamp of a save is racy here: the check would read the file");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(Data().fileBytes.size()));
}
BENCHMARK(BM_SaveFolderWithStamp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check after an own save: a stat.
void BM_CheckUnchangedAfterSave(benchmark::State& state)
{
    const std::vector<std::string_view> entries = storage::SplitEntryViews(Data().fileBytes);
    storage::FileStamp stamp;
    if (!storage::WriteEntryFile(2, entries, &stamp) || stamp.racy) {
        state.SkipWithError("no stamp a stat can check");
        return;
    }
    const std::string path = storage::EntryFilePath(2);
    for (auto _ : state) {
        if (storage::ChangedSince(path, stamp))
            state.SkipWithError("the file changed");
    }
}
BENCHMARK(BM_CheckUnchangedAfterSave)->Unit(benchmark::kMicrosecond);

// The check of a racy stamp (a file read within the tick of its last write,
// or on a network file system): the bytes read and digested. Against
// BM_ReadFileOnly.
void BM_CheckUnchangedRacy(benchmark::State& state)
{
    const std::vector<std::string_view> entries = storage::SplitEntryViews(Data().fileBytes);
    storage::FileStamp settled;
    if (!storage::WriteEntryFile(2, entries, &settled)) {
        state.SkipWithError("write failed");
        return;
    }
    storage::FileStamp racy = settled;
    racy.racy = true;
    const std::string_view bytes = Data().fileBytes;
    racy.digest = storage::ContentDigest({&bytes, 1});
    const std::string path = storage::EntryFilePath(2);
    for (auto _ : state) {
        // Each check would settle it: every round starts racy.
        storage::FileStamp stamp = racy;
        if (storage::ChangedSince(path, stamp))
            state.SkipWithError("the file changed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CheckUnchangedRacy)->Unit(benchmark::kMillisecond);

// The data lock taken and released, with nobody else holding it.
void BM_DataLock(benchmark::State& state)
{
    Data();
    for (auto _ : state) {
        const storage::DataLock lock(storage::DataPath());
        if (!lock.held())
            state.SkipWithError("no lock");
    }
}
BENCHMARK(BM_DataLock)->Unit(benchmark::kMicrosecond);

// The save of the 20 MB folder under the data lock (taken, checked before
// the rename, released), against the same save without it, in turn in
// every iteration. Target: the lock adds at most 1%.
void BM_SaveUnderTheDataLock(benchmark::State& state)
{
    const auto& entries = Data().entries;
    std::vector<double> locked;
    std::vector<double> bare;
    const auto timed = [&](bool lock) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<storage::DataLock> held;
        if (lock)
            held.emplace(storage::DataPath());
        const bool written = storage::WriteEntryFile(1, entries);
        held.reset();
        if (!written)
            state.SkipWithError("write failed");
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // Each goes first in every other iteration: the disk's writing back of
    // the one before weighs on both alike.
    bool lockedFirst = true;
    for (auto _ : state) {
        if (lockedFirst) {
            locked.push_back(timed(true));
            bare.push_back(timed(false));
        } else {
            bare.push_back(timed(false));
            locked.push_back(timed(true));
        }
        lockedFirst = !lockedFirst;
        state.SetIterationTime(locked.back() / 1000);
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // What the lock adds to a save, from each pair of saves.
    std::vector<double> added;
    for (std::size_t i = 0; i < locked.size(); ++i)
        added.push_back(locked[i] - bare[i]);
    state.counters["locked_ms"] = median(locked);
    state.counters["floor_ms"] = median(bare);
    state.counters["ratio"] = median(locked) / median(bare);
    state.counters["added_ms"] = median(added);
}
BENCHMARK(BM_SaveUnderTheDataLock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();

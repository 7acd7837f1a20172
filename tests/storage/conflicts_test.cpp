// Conflict copies that sync engines leave beside an entry file: found by
// their names, read like entry files, removed only as they were read.

#include "storage/conflicts.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "storage/entries.h"
#include "storage/stamp.h"
#include "support/file_privileges.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

using testing_support::WriteBytes;

TEST(ConflictCopies, KnownByTheirNames)
{
    const std::pair<const char*, std::optional<std::int32_t>> names[] = {
        // Syncthing, as it names them now, as versions before 1.x did, and
        // a conflict of a conflict copy.
        {"0.sync-conflict-20261213-093411-R33AYCL.txt", 0},
        {"12.sync-conflict-20150101-000000.txt", 12},
        {"3.sync-conflict-20261213-093411-R33AYCL.sync-conflict-20261214-101010-H4XMO4Z.txt", 3},
        // Nextcloud's desktop client.
        {"7 (conflicted copy 2018-04-10 093612).txt", 7},
        // Not a copy of an entry file.
        {"0.txt", std::nullopt},
        {"peizhi.sync-conflict-20261213-093411-R33AYCL.ini", std::nullopt},
        {"peizhi.sync-conflict-20261213-093411-R33AYCL.txt", std::nullopt},
        {"00.sync-conflict-20261213-093411-R33AYCL.txt", std::nullopt},
        {"-1.sync-conflict-20261213-093411-R33AYCL.txt", std::nullopt},
        {".sync-conflict-20261213-093411-R33AYCL.txt", std::nullopt},
        {"0.sync-conflict-2026121-093411-R33AYCL.txt", std::nullopt},
        {"0.sync-conflict-20261213-93411-R33AYCL.txt", std::nullopt},
        {"0.sync-conflict-20261213-093411-r33aycl.txt", std::nullopt},
        {"0.sync-conflict-20261213-093411-R33AYC.txt", std::nullopt},
        {"0.sync-conflict-20261213-093411-R33AYCL.txt.tmp", std::nullopt},
        {"0.sync-conflict-20261213-093411-R33AYCL", std::nullopt},
        {".syncthing.0.txt.tmp", std::nullopt},
        {"7 (conflicted copy 2018-04-10 0936).txt", std::nullopt},
        {"7 (conflicted copy 2018-4-10 093612).txt", std::nullopt},
        {"7(conflicted copy 2018-04-10 093612).txt", std::nullopt},
    };
    for (const auto& [name, folder] : names)
        EXPECT_EQ(storage::ConflictCopyFolder(name), folder) << name;
}

TEST(ConflictCopies, FoundForTheirFolderOldestFirst)
{
    testing_support::TempDir dir;
    const std::string data = dir.path() + "/";
    for (const char* name : {"0.txt", "1.txt", "0.sync-conflict-20261214-080000-R33AYCL.txt",
                             "0 (conflicted copy 2026-12-13 120000).txt", "0.sync-conflict-20261213-093411-H4XMO4Z.txt",
                             "1.sync-conflict-20261213-093411-R33AYCL.txt", "notes.txt"})
        WriteBytes(data + name, "x");
    std::filesystem::create_directory(data + "0.sync-conflict-20261201-000000-R33AYCL.txt");

    EXPECT_EQ(storage::FindConflictCopies(data, 0),
              (std::vector<std::string>{data + "0.sync-conflict-20261213-093411-H4XMO4Z.txt",
                                        data + "0 (conflicted copy 2026-12-13 120000).txt",
                                        data + "0.sync-conflict-20261214-080000-R33AYCL.txt"}));
    EXPECT_EQ(storage::FindConflictCopies(data, 1),
              std::vector<std::string>{data + "1.sync-conflict-20261213-093411-R33AYCL.txt"});
    EXPECT_TRUE(storage::FindConflictCopies(data, 2).empty());
    EXPECT_TRUE(storage::FindConflictCopies(data + "missing/", 0).empty());

    // The folders that have copies, from one look at the directory.
    EXPECT_EQ(storage::FoldersWithConflictCopies(data), (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(storage::FoldersWithConflictCopies(data + "missing/").empty());
}

TEST(ConflictCopies, RemovedOnlyAsTheyWereRead)
{
    const std::string separator(storage::kEntrySeparator);
    struct Case
    {
        const char* name;
        // What happens to the copy between its read and its removal.
        std::function<void(const std::string& path)> meanwhile;
        bool removed;  // what RemoveConflictCopy says
        bool stays;    // whether the file is still there afterwards
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, true, false},
        // The engine carried a newer copy under the same name: merged next time.
        {"changed", [&](const std::string& path) { WriteBytes(path, "newer" + separator); }, false, true},
        // Another machine merged it first, and the engine removed it here.
        {"gone", [](const std::string& path) { std::filesystem::remove(path); }, true, false},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        const std::string path = dir / "0.sync-conflict-20261213-093411-R33AYCL.txt";
        WriteBytes(path, "a" + separator + "b" + separator);
        storage::FolderFile copy = storage::ReadFolderFile(path);
        EXPECT_EQ(copy.entries, (std::vector<std::string_view>{"a", "b"})) << c.name;
        c.meanwhile(path);
        testing_support::StderrCapture errors;
        EXPECT_EQ(storage::RemoveConflictCopy(path, copy.stamp), c.removed) << c.name;
        EXPECT_EQ(errors.finish(), "") << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.stays) << c.name;
    }
}

TEST(ConflictCopies, ACopyThatCannotBeRemovedStaysWithOneLine)
{
    testing_support::TempDir dir;
    const std::string path = dir / "0.sync-conflict-20261213-093411-R33AYCL.txt";
    WriteBytes(path, "a");
    storage::FolderFile copy = storage::ReadFolderFile(path);
    ::chmod(dir.path().c_str(), 0555);
    testing_support::WithoutFilePrivileges asAnyUser;
    testing_support::StderrCapture errors;
    EXPECT_FALSE(storage::RemoveConflictCopy(path, copy.stamp));
    EXPECT_EQ(testing_support::CountLines(errors.finish()), 1);
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace

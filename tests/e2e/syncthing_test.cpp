// The pair of Syncthing instances that the tests of a data directory shared
// through a sync engine run on: it carries a file from one side to the
// other, and a change made on both sides while they were apart leaves a
// conflict copy, named as the storage code expects.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/conflicts.h"
#include "support/syncthing_pair.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::seconds;
using testing_support::ListFolder;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

TEST(SyncthingPair, CarriesFilesAndLeavesConflictCopies)
{
    testing_support::SyncthingPair pair;
    ASSERT_TRUE(pair.Started()) << pair.Why();

    WriteBytes(pair.Folder(0) + "0.txt", "written on A");
    ASSERT_TRUE(pair.WaitInSync(seconds(30))) << pair.Logs();
    EXPECT_EQ(ReadBytes(pair.Folder(1) + "0.txt"), "written on A");

    // Both sides change the file while syncing is paused; each scans its
    // change as it resumes.
    ASSERT_TRUE(pair.Pause()) << pair.Logs();
    WriteBytes(pair.Folder(0) + "0.txt", "changed on A");
    WriteBytes(pair.Folder(1) + "0.txt", "changed on B, later");
    ASSERT_TRUE(pair.Resume()) << pair.Logs();
    ASSERT_TRUE(pair.WaitInSync(seconds(30))) << pair.Logs();

    // One keeps the name, the other is kept beside it, on both sides.
    for (int side = 0; side < 2; ++side) {
        std::vector<std::string> copies;
        for (const std::string& name : ListFolder(pair.Folder(side))) {
            if (name.find("sync-conflict") != std::string::npos)
                copies.push_back(name);
        }
        ASSERT_EQ(copies.size(), 1u) << side;
        EXPECT_EQ(storage::ConflictCopyFolder(copies[0]), 0) << copies[0];
        EXPECT_EQ(storage::FindConflictCopies(pair.Folder(side), 0),
                  std::vector<std::string>{pair.Folder(side) + copies[0]});
        const std::vector<std::string> contents = {ReadBytes(pair.Folder(side) + "0.txt"),
                                                   ReadBytes(pair.Folder(side) + copies[0])};
        EXPECT_TRUE((contents == std::vector<std::string>{"changed on A", "changed on B, later"} ||
                     contents == std::vector<std::string>{"changed on B, later", "changed on A"}))
            << contents[0] << " / " << contents[1];
    }
}

}  // namespace

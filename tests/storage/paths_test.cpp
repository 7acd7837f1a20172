#include "storage/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(ProgramDirectory, IsTheFolderOfTheRunningExecutable)
{
    EXPECT_EQ(storage::ProgramDirectory(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
}

class DataDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        std::filesystem::create_directories(root / "program");
    }

    testing_support::TempDir root;
};

TEST_F(DataDirectoryTest, ADataFolderBesideTheProgramWins)
{
    std::filesystem::create_directory(root / "program/DATA");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(storage::ChooseDataDirectory(root / "program"), root / "program/DATA/");
    EXPECT_FALSE(std::filesystem::exists(root / "xdg"));
}

TEST_F(DataDirectoryTest, OtherwiseThePerUserLocationIsCreatedPrivate)
{
    EXPECT_EQ(storage::ChooseDataDirectory(root / "program"), root / "home/.local/share/tovrimo/DATA/");
    struct stat st {};
    ASSERT_EQ(::stat((root / "home/.local/share/tovrimo/DATA").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(storage::ChooseDataDirectory(root / "program"), root / "xdg/tovrimo/DATA/");
    EXPECT_TRUE(std::filesystem::is_directory(root / "xdg/tovrimo/DATA"));

    // A relative XDG_DATA_HOME is not valid and is ignored.
    ::setenv("XDG_DATA_HOME", "relative/place", 1);
    EXPECT_EQ(storage::ChooseDataDirectory(root / "program"), root / "home/.local/share/tovrimo/DATA/");
}

// A DATA folder carried over from Windows may have come under another
// letter case, which Windows does not tell apart: it is used, beside the
// program or in the per-user location, rather than an empty library made
// beside it. DATA itself wins over the others, and of several others the
// choice is the same at every start.
TEST_F(DataDirectoryTest, ADataFolderUnderAnotherLetterCaseIsUsed)
{
    const struct
    {
        const char* name;
        std::vector<const char*> folders;  // made in the place, folders or, ending in '~', files
        const char* chosen;
    } cases[] = {
        {"Data beside the program", {"program/Data"}, "program/Data/"},
        {"data beside the program", {"program/data"}, "program/data/"},
        {"dAtA beside the program", {"program/dAtA"}, "program/dAtA/"},
        {"DATA wins over data", {"program/data", "program/DATA"}, "program/DATA/"},
        {"of Data and data, the first in byte order", {"program/data", "program/Data"}, "program/Data/"},
        {"a file named data is no data folder", {"program/data~"}, "xdg/tovrimo/DATA/"},
        {"a name that is longer is another folder", {"program/DATA2", "program/data.old"}, "xdg/tovrimo/DATA/"},
        {"Data in the per-user location", {"xdg/tovrimo/Data"}, "xdg/tovrimo/Data/"},
        {"data in the per-user location", {"xdg/tovrimo/data"}, "xdg/tovrimo/data/"},
        {"beside the program still wins", {"xdg/tovrimo/Data", "program/data"}, "program/data/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempDir place;
        std::filesystem::create_directories(place / "program");
        ::setenv("XDG_DATA_HOME", (place / "xdg").c_str(), 1);
        for (std::string folder : c.folders) {
            if (folder.back() == '~') {
                folder.pop_back();
                testing_support::WriteBytes(place / folder, "not a folder");
            } else {
                std::filesystem::create_directories(place / folder);
            }
        }
        EXPECT_EQ(storage::ChooseDataDirectory(place / "program"), place / c.chosen);
        EXPECT_EQ(storage::DataDirectoryFor(place / "program"), place / c.chosen);
        // Nothing new was made beside what was there.
        EXPECT_EQ(std::string(c.chosen) == "xdg/tovrimo/DATA/", std::filesystem::exists(place / "xdg/tovrimo/DATA"));
    }
}

// A link named data to the team's folder is as good as the folder.
TEST_F(DataDirectoryTest, ALinkUnderAnotherLetterCaseToAFolderIsUsed)
{
    std::filesystem::create_directories(root / "team/replies");
    std::filesystem::create_directory_symlink(root / "team/replies", root / "program/data");
    EXPECT_EQ(storage::ChooseDataDirectory(root / "program"), root / "program/data/");
}

TEST_F(DataDirectoryTest, AFileInTheWayLeavesAMissingDataDirectory)
{
    std::filesystem::create_directories(root / "xdg/tovrimo");
    testing_support::WriteBytes(root / "xdg/tovrimo/DATA", "not a folder");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(storage::ChooseDataDirectory(root / "program"), root / "xdg/tovrimo/DATA/");
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "xdg/tovrimo/DATA"));
}

TEST_F(DataDirectoryTest, InitPathsSetsBothPathsUntilReleased)
{
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    storage::InitPaths();
    EXPECT_EQ(storage::DataPath(), root / "xdg/tovrimo/DATA/");
    EXPECT_EQ(storage::SettingsPath(), root / "xdg/tovrimo/DATA/peizhi.ini");
    storage::ReleasePaths();
    EXPECT_EQ(storage::DataPath(), "");
    EXPECT_EQ(storage::SettingsPath(), "");
}

}  // namespace

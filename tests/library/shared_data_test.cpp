// The real program, run as a process of its own, on a data directory that
// is not quite its own: links another user put there, and file systems that
// refuse renames or flushes. Each run starts the program, lets it come to
// its event loop (the start reads the settings and the first folder, and
// stores the window size), and ends it with SIGTERM.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/entries.h"
#include "storage/files.h"
#include "storage/ini.h"
#include "support/throwaway_user.h"
#include "support/datadir.h"
#include "support/fs_faults.h"
#include "support/program_run.h"
#include "support/sanitizer_allowance.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace {

using namespace testing_support::texts;

using testing_support::DataDir;
using testing_support::ReadBytes;
using testing_support::SettingsFile;

// The lines of a text.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

class SharedData : public ::testing::Test
{
protected:
    testing_support::ProgramRun Run(std::vector<std::string> environment = {})
    {
        environment.push_back("XDG_DATA_HOME=" + data.Home());
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        return testing_support::RunUntilStarted(TOVRIMO_EXECUTABLE, environment, 10 * testing_support::kTimeFactor);
    }

    DataDir data;
    QTemporaryDir runtime;
};

// Another user who may write into the data directory put links in it in
// place of the files, to files of ours outside it: the start reads neither
// and writes neither, and says why.
TEST_F(SharedData, AnotherUsersLinksAreNeitherReadNorWritten)
{
    testing_support::ThrowawayUser stranger;
    if (!stranger.Made())
        GTEST_SKIP() << stranger.Why();
    const std::string ours = data.Home() + "/ours/";
    std::filesystem::create_directories(ours);
    testing_support::WriteBytes(ours + ".bashrc", "echo mine\n");
    testing_support::WriteBytes(ours + "private.txt", "a secret" + std::string(storage::kEntrySeparator));
    const auto link = [&](const std::string& name, const std::string& target) {
        std::filesystem::create_symlink(target, data.Path() + name);
        ASSERT_EQ(::lchown((data.Path() + name).c_str(), stranger.Uid(), stranger.Gid()), 0);
    };
    link("peizhi.ini", ours + ".bashrc");
    link("0.txt", ours + "private.txt");
    const auto before = testing_support::Snapshot(data.Home());

    const testing_support::ProgramRun run = Run();
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0);
    // Nothing is added: the data lock's file goes with the lock.
    EXPECT_EQ(testing_support::Snapshot(data.Home()), before);

    // Every line is a refusal of one of the two links, and both the reads
    // and the writes were refused.
    const std::vector<std::string> said = Lines(run.errors);
    ASSERT_FALSE(said.empty());
    bool readRefused = false, writeRefused = false;
    for (const std::string& line : said) {
        EXPECT_NE(line.find(std::string(": ") + std::string(storage::ErrorText(storage::kForeignLink))),
                  std::string::npos)
            << line;
        readRefused |= line.find("cannot read " + data.Path() + "0.txt") != std::string::npos;
        writeRefused |= line.find("cannot write " + data.Path() + "peizhi.ini") != std::string::npos;
    }
    EXPECT_TRUE(readRefused) << run.errors;
    EXPECT_TRUE(writeRefused) << run.errors;
}

// On a file system that refuses to rename over a file or to flush one, the
// window size that the start stores goes into the settings file itself,
// silently. A folder flush that fails makes every save fail with a line,
// though the new content is in place.
TEST_F(SharedData, FileSystemsThatRefuseRenamesOrFlushes)
{
    struct Case
    {
        const char* refused;
        bool inPlace;
        bool failures;
    };
    const Case cases[] = {{"rename", true, false}, {"file-sync", true, false}, {"folder-sync", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        // A width below what the window takes: the start stores its size.
        data.Write("peizhi.ini", SettingsFile({{kCount, "1"}, {kWidth, "100"}, {kHeight, "100"}}));
        data.Write("0.txt", "A" + std::string(storage::kEntrySeparator));
        const testing_support::HeldFile file(data.Path() + "peizhi.ini");

        std::string sanitizerOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        // The preloaded library comes before the sanitizers' runtime.
        sanitizerOptions += ":verify_asan_link_order=0";
        const testing_support::ProgramRun run = Run({"LD_PRELOAD=" TOVRIMO_FS_REFUSALS,
                                                     std::string("TOVRIMO_REFUSE=") + c.refused,
                                                     "ASAN_OPTIONS=" + sanitizerOptions});
        EXPECT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 0);

        const std::string settings = ReadBytes(data.Path() + "peizhi.ini");
        EXPECT_NE(storage::IniGetValue(settings, kSection, kWidth), "100") << "the size was not stored";
        EXPECT_EQ(storage::IniGetValue(settings, kSection, kCount), "1");
        EXPECT_EQ(file.NamedBy(data.Path() + "peizhi.ini"), c.inPlace);
        EXPECT_EQ(testing_support::ListFolder(data.Path()),
                  (std::vector<std::string>{"0.txt", "peizhi.ini"}));
        if (c.failures) {
            for (const std::string& line : Lines(run.errors))
                EXPECT_EQ(line, "tovrimo: cannot write " + data.Path() + "peizhi.ini: Input/output error");
            EXPECT_FALSE(run.errors.empty());
        } else {
            EXPECT_EQ(run.errors, "");
        }
    }
}

}  // namespace

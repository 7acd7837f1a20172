// Links in a data directory that other users may write to. Each case puts a
// link (or a file) at DATA/0.txt and at DATA/peizhi.ini, reads both and
// writes both through the storage layer, and looks at every file around:
// a link of ours that leads, through links of ours, to a file of ours
// works as the file would; anything another user owns on the way is
// refused, with one line on standard error, and changes nothing anywhere.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/entries.h"
#include "storage/files.h"
#include "storage/ini.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "support/throwaway_user.h"
#include "support/fs_faults.h"
#include "support/rows.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/texts.h"

namespace {

using testing_support::EntryFile;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// Who owns something in a case.
struct Owner
{
    uid_t uid;
    gid_t gid;
};

// The folders of one case, under a scratch folder:
//   home/tovrimo/DATA  the data directory, writable for everyone (a shared one)
//   ours               a folder of the user who runs the program
//   theirs             a folder of another user
class World
{
    testing_support::TempDir m_root;  // first: the paths below are in it

public:
    World(Owner us, std::optional<Owner> stranger)
        : m_us(us)
        , m_stranger(stranger)
    {
        ::chmod(m_root.path().c_str(), 0755);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(ours);
        std::filesystem::create_directories(theirs);
        for (const std::string& folder : {m_root / "home", m_root / "home/tovrimo", ours})
            Give(folder, us);
        ::chmod(data.c_str(), 01777);
        if (stranger)
            Give(theirs, *stranger);
    }

    std::string Home() const { return m_root / "home"; }
    const std::string& Root() const { return m_root.path(); }

    // A file with the content, of ours or another user's.
    void File(const std::string& path, const std::string& content, bool strangers = false, mode_t mode = 0644)
    {
        WriteBytes(path, content);
        ::chmod(path.c_str(), mode);
        Give(path, strangers ? *m_stranger : m_us);
    }
    // A link at `at` to `to`, of ours, another user's, or root's.
    void Link(const std::string& at, const std::string& to, std::optional<Owner> owner = std::nullopt)
    {
        std::filesystem::create_symlink(to, at);
        const Owner o = owner.value_or(m_us);
        ASSERT_EQ(::lchown(at.c_str(), o.uid, o.gid), 0) << at;
    }
    void StrangersLink(const std::string& at, const std::string& to) { Link(at, to, m_stranger); }

    const std::string data = m_root / "home/tovrimo/DATA/";
    const std::string ours = m_root / "ours/";
    const std::string theirs = m_root / "theirs/";

private:
    static void Give(const std::string& path, Owner owner)
    {
        ASSERT_EQ(::lchown(path.c_str(), owner.uid, owner.gid), 0) << path;
    }

    Owner m_us;
    std::optional<Owner> m_stranger;
};

enum class Read
{
    kTarget,   // gives the content of the file the link leads to
    kNothing,  // gives nothing, silently, as for a missing file
    kRefused,  // gives nothing, with one line on standard error
};
enum class Write
{
    kTarget,   // the file the link leads to gets the new content; the link stays
    kRefused,  // fails with one line; nothing changes anywhere
};

struct LinkCase;
void PrintTo(const LinkCase& c, std::ostream* out);

struct LinkCase
{
    const char* name;
    // Puts what the case is about at DATA/<name>, with the content, and
    // gives the file it leads to.
    std::function<std::string(World&, const std::string& name, const std::string& content)> make;
    Read read;
    Write write;
    int reason = 0;  // what a refusal says: an errno value or storage::kForeign...
    bool needsStranger = false;
    bool onlyForUsers = false;  // root's links are root's own for root
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

const LinkCase kLinkCases[] = {
    {"OurLinkToOurFileElsewhere",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.ours + name, content);
         w.Link(w.data + name, w.ours + name);
         return w.ours + name;
     },
     Read::kTarget, Write::kTarget},
    {"OurRelativeLinkToOurFileBesideIt",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.data + name + ".real", content);
         w.Link(w.data + name, name + ".real");
         return w.data + name + ".real";
     },
     Read::kTarget, Write::kTarget},
    {"ChainOfOurLinksThroughOurFolderLink",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.ours + name, content);
         w.Link(w.Root() + "/to-ours", "ours");
         w.Link(w.data + name + ".hop", "../../../to-ours/" + name);
         w.Link(w.data + name, name + ".hop");
         return w.ours + name;
     },
     Read::kTarget, Write::kTarget},
    // The system's links (/lib, a moved /home) are root's.
    {"RootsLinkToOurFile",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.ours + name, content);
         w.Link(w.data + name, w.ours + name, Owner{0, 0});
         return w.ours + name;
     },
     Read::kTarget, Write::kTarget, 0, false, true},
    // A team member's file in the shared folder itself is no link: it is
    // read and written as its mode allows.
    {"StrangersFileNoLink",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.data + name, content, true, 0666);
         return w.data + name;
     },
     Read::kTarget, Write::kTarget, 0, true},
    {"StrangersLinkToOurFile",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.ours + name, content);
         w.StrangersLink(w.data + name, w.ours + name);
         return w.ours + name;
     },
     Read::kRefused, Write::kRefused, storage::kForeignLink, true},
    // Anyone may write that file; it is still not ours.
    {"OurLinkToStrangersFile",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.theirs + name, content, true, 0666);
         w.Link(w.data + name, w.theirs + name);
         return w.theirs + name;
     },
     Read::kRefused, Write::kRefused, storage::kForeignTarget, true},
    {"OurLinkThroughStrangersLink",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.ours + name, content);
         w.StrangersLink(w.data + name + ".hop", w.ours + name);
         w.Link(w.data + name, name + ".hop");
         return w.ours + name;
     },
     Read::kRefused, Write::kRefused, storage::kForeignLink, true},
    {"OurLinkThroughStrangersFolderLink",
     [](World& w, const std::string& name, const std::string& content) {
         w.File(w.ours + name, content);
         w.StrangersLink(w.Root() + "/to-ours", "ours");
         w.Link(w.data + name, w.Root() + "/to-ours/" + name);
         return w.ours + name;
     },
     Read::kRefused, Write::kRefused, storage::kForeignLink, true},
    {"DanglingLink",
     [](World& w, const std::string& name, const std::string&) {
         w.Link(w.data + name, w.ours + name);
         return w.ours + name;
     },
     Read::kNothing, Write::kRefused, storage::kDanglingLink},
    {"LinkIntoAMissingFolder",
     [](World& w, const std::string& name, const std::string&) {
         w.Link(w.data + name, w.ours + "gone/" + name);
         return w.ours + "gone/" + name;
     },
     Read::kNothing, Write::kRefused, storage::kDanglingLink},
    {"LinkToItself",
     [](World& w, const std::string& name, const std::string&) {
         w.Link(w.data + name, name);
         return w.data + name;
     },
     Read::kRefused, Write::kRefused, ELOOP},
    {"LinkToAFolder",
     [](World& w, const std::string& name, const std::string&) {
         w.Link(w.data + name, w.ours);
         return w.ours;
     },
     Read::kRefused, Write::kRefused, EISDIR},
};

// What the link at path says; empty for anything else.
std::string LinkText(const std::string& path)
{
    std::error_code notALink;
    return std::filesystem::read_symlink(path, notALink).string();
}

// A snapshot of everything under the folder but one path.
std::map<std::string, std::string> AllBut(const std::string& root, const std::string& left)
{
    auto tree = testing_support::Snapshot(root);
    tree.erase(std::filesystem::path(left).lexically_normal().string());
    tree.erase(left);
    return tree;
}

// Runs the case on both files; `acting` makes the reads and writes run as
// `us`.
void RunCase(const LinkCase& c, Owner us, std::optional<Owner> stranger, const testing_support::ThrowawayUser* acting)
{
    const std::string nameKey = storage::FolderNameKey(0);
    const std::vector<std::string> oldEntries{"old", "\xC4\xDA"};
    const std::string oldSettings =
        "[" + std::string(storage::kSettingsSection) + "]\r\n" + nameKey + "=old name\r\n";
    const std::vector<std::string> newEntries{"new"};

    {
        for (const bool settings : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (settings ? " at peizhi.ini" : " at 0.txt"));
            World world(us, stranger);
            const std::string name = settings ? "peizhi.ini" : "0.txt";
            const std::string oldContent = settings ? oldSettings : EntryFile(oldEntries);
            const std::string target = c.make(world, name, oldContent);
            const std::string path = world.data + name;
            ::setenv("XDG_DATA_HOME", world.Home().c_str(), 1);
            const auto before = testing_support::Snapshot(world.Root());
            const std::string linkBefore = LinkText(path);

            std::optional<testing_support::ActingAs> as;
            if (acting) {
                as.emplace(*acting);
                ASSERT_TRUE(as->Acting());
            }
            storage::InitPaths();
            ASSERT_EQ(storage::DataPath(), world.data);

            // The read.
            testing_support::StderrCapture readCapture;
            std::vector<std::string> entries;
            bool unreadable = false;
            std::string value;
            if (settings) {
                value = storage::ReadSetting(nameKey);
            } else {
                const storage::FolderFile file = storage::ReadEntryFile(0);
                entries.assign(file.entries.begin(), file.entries.end());
                unreadable = file.unreadable;
            }
            const std::string readSaid = readCapture.finish();
            switch (c.read) {
            case Read::kTarget:
                EXPECT_EQ(readSaid, "");
                if (settings) {
                    EXPECT_EQ(value, "old name");
                } else {
                    EXPECT_EQ(entries, oldEntries);
                }
                break;
            case Read::kNothing:
                EXPECT_EQ(readSaid, "");
                EXPECT_EQ(value, "");
                EXPECT_TRUE(entries.empty());
                EXPECT_FALSE(unreadable);
                break;
            case Read::kRefused:
                EXPECT_EQ(testing_support::CountLines(readSaid), 1) << readSaid;
                EXPECT_NE(readSaid.find(storage::ErrorText(c.reason)), std::string::npos) << readSaid;
                EXPECT_EQ(value, "");
                EXPECT_TRUE(entries.empty());
                EXPECT_EQ(unreadable, !settings);
                break;
            }

            // The write.
            testing_support::StderrCapture writeCapture;
            const bool written =
                settings ? storage::WriteSetting(nameKey, "new") : storage::WriteEntryFile(0, testing_support::Views(newEntries));
            const std::string writeSaid = writeCapture.finish();
            storage::ReleasePaths();
            as.reset();
            ::unsetenv("XDG_DATA_HOME");

            if (c.write == Write::kRefused) {
                EXPECT_FALSE(written);
                EXPECT_EQ(testing_support::CountLines(writeSaid), 1) << writeSaid;
                EXPECT_NE(writeSaid.find(storage::ErrorText(c.reason)), std::string::npos) << writeSaid;
                EXPECT_EQ(testing_support::Snapshot(world.Root()), before) << "a refused write changed something";
                continue;
            }
            EXPECT_TRUE(written);
            EXPECT_EQ(writeSaid, "");
            EXPECT_EQ(ReadBytes(target),
                      settings ? storage::IniSetValue(oldSettings, storage::kSettingsSection, nameKey, "new")
                               : EntryFile(newEntries));
            // The link is still the link, and nothing else changed: no file
            // was left beside the target.
            EXPECT_EQ(LinkText(path), linkBefore);
            EXPECT_EQ(AllBut(world.Root(), target), [&] {
                auto expected = before;
                expected.erase(std::filesystem::path(target).lexically_normal().string());
                expected.erase(target);
                return expected;
            }());
        }
    }
}

class Links : public ::testing::TestWithParam<LinkCase>
{
protected:
    // Made once for all cases, when the tests run as root.
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0)
            return;
        s_user = new testing_support::ThrowawayUser;
        s_stranger = new testing_support::ThrowawayUser;
    }
    static void TearDownTestSuite()
    {
        delete s_user;
        delete s_stranger;
        s_user = s_stranger = nullptr;
    }
    static std::optional<Owner> Stranger()
    {
        if (!s_stranger || !s_stranger->Made())
            return std::nullopt;
        return Owner{s_stranger->Uid(), s_stranger->Gid()};
    }

    static inline testing_support::ThrowawayUser* s_user = nullptr;
    static inline testing_support::ThrowawayUser* s_stranger = nullptr;
};

// Root in CI.
TEST_P(Links, AsTheUserWeAre)
{
    const LinkCase& c = GetParam();
    if (c.needsStranger && !Stranger())
        GTEST_SKIP() << "not root, so no other user can be made";
    if (c.onlyForUsers && ::geteuid() == 0)
        GTEST_SKIP() << "root's links are our own";
    RunCase(c, Owner{::geteuid(), ::getegid()}, Stranger(), nullptr);
}

TEST_P(Links, AsAnOrdinaryUser)
{
    const LinkCase& c = GetParam();
    if (!s_user)
        GTEST_SKIP() << "not root, so no users can be made";
    ASSERT_TRUE(s_user->Made()) << s_user->Why();
    ASSERT_TRUE(Stranger()) << s_stranger->Why();
    RunCase(c, Owner{s_user->Uid(), s_user->Gid()}, Stranger(), s_user);
}

INSTANTIATE_TEST_SUITE_P(Cases, Links, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace

// What a save keeps of the file it replaces: owner, group, mode, POSIX ACL
// and extended attributes, and the file's other names. Each case gives a
// file one of these, saves new content over it, and checks that everything
// but the content is as it was, and whether the file was replaced by a new
// one or written in place (where the new file could not be made the same,
// or the file has other names).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/files.h"
#include "support/throwaway_user.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::ReadBytes;
using testing_support::ThrowawayGroup;
using testing_support::ThrowawayUser;
using testing_support::WriteBytes;

// Everything about a file but its bytes and its inode.
struct Attributes
{
    uid_t uid;
    gid_t gid;
    mode_t mode;
    nlink_t links;
    std::map<std::string, std::string> extended;  // ACLs among them
    bool operator==(const Attributes&) const = default;
};

void PrintTo(const Attributes& a, std::ostream* out)
{
    *out << "uid " << a.uid << " gid " << a.gid << " mode " << std::oct << a.mode << std::dec << " links "
         << a.links;
    for (const auto& [name, value] : a.extended)
        *out << " " << name << "(" << value.size() << " bytes)";
}

Attributes AttributesOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    Attributes a{st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink, {}};
    char names[4096];
    const ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
        char value[4096];
        const ssize_t size = ::getxattr(path.c_str(), names + i, value, sizeof value);
        a.extended[names + i] = size < 0 ? "?" : std::string(value, static_cast<std::size_t>(size));
    }
    return a;
}

// Runs a command, quietly; whether it succeeded.
bool Run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveSetfacl()
{
    return Run({"sh", "-c", "command -v setfacl >/dev/null"});
}

// The people of the cases: a member of a team and a colleague in it.
struct Team
{
    ThrowawayGroup team;
    ThrowawayGroup outsiders;
    ThrowawayUser member{{&team}};
    ThrowawayUser colleague{{&team}};
    bool Made() const { return team.Made() && outsiders.Made() && member.Made() && colleague.Made(); }
};

// One case's folder: a shared data directory with the file 0.txt in it,
// of ours (the member's, when the case acts as the member).
struct Place
{
    testing_support::TempDir root;
    std::string data = root / "DATA";
    std::string file = data + "/0.txt";
};

enum class Way
{
    kReplaced,  // a new file took the old one's place
    kInPlace,   // the old file itself holds the new content
};

struct KeepCase
{
    const char* name;
    // Gives the file what the case is about: nothing, or why it cannot be
    // made here.
    std::function<std::string(Place&, Team*)> make;
    Way way;
    bool asMember = false;  // the save runs as the team member
    bool needsTeam = false;
};

std::string SetAcl(const std::string& path, const std::string& acl, bool folderDefault = false)
{
    if (!HaveSetfacl())
        return "setfacl (Debian package acl) is not installed";
    std::vector<std::string> command{"setfacl"};
    if (folderDefault)
        command.push_back("-d");
    command.insert(command.end(), {"-m", acl, path});
    return Run(command) ? std::string() : "setfacl -m " + acl + " failed: no ACLs on this file system";
}

std::string SetAttribute(const std::string& path, const char* name, const std::string& value)
{
    if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0)
        return std::string("cannot set ") + name + ": " + std::strerror(errno);
    return {};
}

std::string Give(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0)
        return "cannot chown " + path;
    return {};
}

void PrintTo(const KeepCase& c, std::ostream* out)
{
    *out << c.name;
}

const KeepCase kKeepCases[] = {
    {"Mode", [](Place& p, Team*) { return Give(p.file, ::geteuid(), ::getegid(), 0640); }, Way::kReplaced},
    {"NamedUserAndGroupInTheAcl",
     [](Place& p, Team*) {
         return SetAcl(p.file, "u:" + std::to_string(::geteuid() + 4242) + ":rw,g:" +
                                   std::to_string(::getegid() + 4242) + ":r");
     },
     Way::kReplaced},
    {"UserAttributes",
     [](Place& p, Team*) {
         std::string why = SetAttribute(p.file, "user.origin", "shared folder \xB9\xB2\xCF\xED");
         return why.empty() ? SetAttribute(p.file, "user.empty", "") : why;
     },
     Way::kReplaced},
    // A new file in this folder would get an ACL from it; the old one has
    // none, and the new one must have none either.
    {"NoAclWhereTheFolderHasADefaultOne",
     [](Place& p, Team*) { return SetAcl(p.data, "u:" + std::to_string(::geteuid() + 4242) + ":rwx", true); },
     Way::kReplaced},
    // Root may give the new file any owner and group.
    {"TeamGroupWithSetGroupId",
     [](Place& p, Team* t) {
         if (::geteuid() != 0)
             return std::string("only root gives a file any group");
         return t ? Give(p.file, 0, t->team.Gid(), 02664) : std::string("no team");
     },
     Way::kReplaced, false, true},
    {"AnotherOwner",
     [](Place& p, Team* t) { return t ? Give(p.file, t->colleague.Uid(), t->team.Gid(), 0664) : std::string("no team"); },
     Way::kReplaced, false, true},
    {"TrustedAttribute",
     [](Place& p, Team*) {
         if (::geteuid() != 0)
             return std::string("only root has trusted attributes");
         return SetAttribute(p.file, "trusted.tovrimo-test", "x");
     },
     Way::kReplaced},
    // Another name must go on naming the same file.
    {"HardLink",
     [](Place& p, Team*) {
         return ::link(p.file.c_str(), (p.root / "other-name").c_str()) == 0 ? std::string() : "link failed";
     },
     Way::kInPlace},
    // A member may set the group of a file of their own to a group they
    // are in.
    {"MembersFileInTheirTeam",
     [](Place& p, Team* t) {
         if (!t)
             return std::string("no team");
         const std::string why = Give(p.file, t->member.Uid(), t->team.Gid(), 0660);
         return why.empty() ? SetAcl(p.file, "u:" + t->colleague.Name() + ":rw") : why;
     },
     Way::kReplaced, true, true},
    // But cannot give a new file to someone else, nor to a group they are
    // not in.
    {"ColleaguesFile",
     [](Place& p, Team* t) { return t ? Give(p.file, t->colleague.Uid(), t->team.Gid(), 0664) : std::string("no team"); },
     Way::kInPlace, true, true},
    {"MembersFileInAGroupTheyAreNotIn",
     [](Place& p, Team* t) { return t ? Give(p.file, t->member.Uid(), t->outsiders.Gid(), 0664) : std::string("no team"); },
     Way::kInPlace, true, true},
};

class WhatASaveKeeps : public ::testing::TestWithParam<KeepCase>
{
protected:
    // The team is made once for all cases, when the tests run as root.
    static void SetUpTestSuite()
    {
        if (::geteuid() == 0)
            s_team = new Team;
    }
    static void TearDownTestSuite()
    {
        delete s_team;
        s_team = nullptr;
    }
    static inline Team* s_team = nullptr;
};

TEST_P(WhatASaveKeeps, EverythingButTheContent)
{
    const KeepCase& c = GetParam();
    if (c.needsTeam && !s_team)
        GTEST_SKIP() << "not root, so no users or groups can be made";
    if (s_team && !s_team->Made())
        GTEST_SKIP() << "the team could not be made: " << s_team->member.Why();
    const std::string oldContent = "old content";
    const std::string newContent = "new content, longer than the old";

    Place place;
    ::chmod(place.root.path().c_str(), 0777);
    std::filesystem::create_directory(place.data);
    ::chmod(place.data.c_str(), 0777);
    WriteBytes(place.file, oldContent);
    if (c.asMember) {
        ASSERT_EQ(::chown(place.file.c_str(), s_team->member.Uid(), s_team->member.Gid()), 0);
    }
    if (const std::string why = c.make(place, s_team); !why.empty())
        GTEST_SKIP() << why;
    const Attributes before = AttributesOf(place.file);
    const testing_support::HeldFile file(place.file);

    testing_support::StderrCapture capture;
    bool written;
    {
        std::optional<testing_support::ActingAs> as;
        if (c.asMember) {
            as.emplace(s_team->member);
            ASSERT_TRUE(as->Acting());
        }
        written = storage::ReplaceFile(place.file, newContent);
    }
    EXPECT_EQ(capture.finish(), "");
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadBytes(place.file), newContent);
    EXPECT_EQ(AttributesOf(place.file), before);
    if (c.way == Way::kReplaced) {
        EXPECT_FALSE(file.NamedBy(place.file)) << "not replaced";
    } else {
        EXPECT_TRUE(file.NamedBy(place.file)) << "not written in place";
    }
    if (std::filesystem::exists(place.root / "other-name")) {
        EXPECT_EQ(ReadBytes(place.root / "other-name"), newContent);
    }
    // Nothing was left beside it: no temporary file, no kept copy.
    EXPECT_EQ(testing_support::ListFolder(place.data), std::vector<std::string>{"0.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, WhatASaveKeeps, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

}  // namespace

// A team's library on the network shares that desktop users really mount:
// one folder on a file server of the test's own (OpenSSH or Samba, on
// 127.0.0.1), mounted by two machines (sshfs as root, sshfs as a member who
// is not root, GNOME's gvfs over SMB and over SFTP, each machine with a
// session of its own), a Tovrimo on each machine with DATA a link to its
// mount, each on an X server of its own and driven from outside as users
// drive it. Whatever the two do at the same moment, the folder on the
// server ends with every member's entries, each exactly once, and nothing
// of a save in progress is left behind.
#include <QByteArray>
#include <QElapsedTimer>
#include <QPoint>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "storage/entries.h"
#include "support/eventually.h"
#include "support/network_share.h"
#include "support/rows.h"
#include "support/sanitizer_allowance.h"
#include "support/temp_dir.h"
#include "support/texts.h"
#include "support/x_copy.h"
#include "support/xserver.h"
#include "ui/layout.h"

namespace {

using namespace testing_support::texts;

using testing_support::EntryFile;
using testing_support::Eventually;
using testing_support::ListFolder;
using testing_support::ReadBytes;
using testing_support::SettingsFile;
using testing_support::ShareKind;
using testing_support::ShareMachine;
using testing_support::ShareServer;
using testing_support::XCopy;
using testing_support::XServer;
using Rows = std::vector<std::string>;

const int kTimeoutMs = static_cast<int>(15000 * testing_support::kTimeFactor);
// After both copies are idle, how long a save that is still on its way
// over the share may take to land (its calls wait for the network, which
// the sanitizers do not slow down). A change that waits because the share
// failed for a moment (smbnetfs's worker starting anew takes seconds) is
// tried again every second: it lands once the share answers again. An
// entry that is lost never lands, however long the wait.
constexpr int kLandingMs = 10000;

// The stored window size, the one both windows open at, so that neither
// start writes the settings file.
constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 400;
const Rows kOld = {kHello, "thanks for waiting", kCommon, "see you"};

// The files that belong in the folder once nobody saves: the folder file,
// the settings file, and the empty lock file of the data directory.
const std::set<std::string> kKept = {"0.txt", "peizhi.ini", ".tovrimo.lock"};

struct Share
{
    ShareKind kind;
    ShareMachine::Who who;
};

std::string Name(const Share& share)
{
    return std::string(testing_support::Name(share.kind)) + (share.who == ShareMachine::kRoot ? "AsRoot" : "AsMember");
}

void PrintTo(const Share& share, std::ostream* out)
{
    *out << Name(share);
}

QPoint Centre(ui::Control control)
{
    return ui::ProportionalLayout(kWindowWidth, kWindowHeight)[control].center();
}

// The entries, readable: stored in code page 936, shown in UTF-8.
std::string Print(const Rows& rows)
{
    std::string text;
    for (const std::string& row : rows) {
        QStringDecoder decoder("GB18030");
        text += " [" + QString(decoder.decode(QByteArray::fromStdString(row))).toStdString() + "]";
    }
    return text.empty() ? " none" : text;
}

// What the server's folder holds against what it should: the entries that
// are missing, and those that are there more than once.
struct Tally
{
    Rows missing;
    Rows doubled;
    Rows strange;

    bool Whole() const { return missing.empty() && doubled.empty() && strange.empty(); }
    std::string Print() const
    {
        return "missing:" + ::Print(missing) + "; more than once:" + ::Print(doubled) + "; unknown:" + ::Print(strange);
    }
};

Tally Count(const Rows& on, const Rows& expected)
{
    std::map<std::string, int> count;
    for (const std::string& row : on)
        ++count[row];
    Tally tally;
    for (const std::string& row : expected) {
        if (count[row] == 0)
            tally.missing.push_back(row);
        else if (count[row] > 1)
            tally.doubled.push_back(row);
    }
    for (const auto& [row, times] : count) {
        if (std::find(expected.begin(), expected.end(), row) == expected.end())
            tally.strange.push_back(row);
    }
    return tally;
}

class Shares : public ::testing::TestWithParam<Share>
{
protected:
    Shares() : server(GetParam().kind) {}

    void SetUp() override
    {
        ASSERT_TRUE(server.Started()) << server.Why();
        server.Write("peizhi.ini", SettingsFile({{kCount, "1"},
                                                 {kWidth, std::to_string(kWindowWidth)},
                                                 {kHeight, std::to_string(kWindowHeight)}}));
        server.Write("0.txt", EntryFile(kOld));
        for (auto* machine : {&a, &b}) {
            machine->emplace(server, GetParam().who);
            ASSERT_TRUE((*machine)->Mounted()) << (*machine)->Why();
        }
        ASSERT_FALSE(xA.Display().isEmpty() || xB.Display().isEmpty()) << "no X server";
    }

    // The entries of the folder file as it is on the server.
    Rows OnServer() const
    {
        return testing_support::Strings(storage::SplitEntryViews(ReadBytes(server.Folder() + "0.txt")));
    }
    // What else is in the folder on the server.
    std::vector<std::string> Others() const
    {
        std::vector<std::string> others;
        for (const std::string& name : ListFolder(server.Folder())) {
            if (!kKept.contains(name))
                others.push_back(name);
        }
        return others;
    }

    // A Tovrimo on the machine, with what the environment adds.
    std::unique_ptr<XCopy> Start(const ShareMachine& machine, const XServer& x, QStringList environment = {})
    {
        for (const std::string& entry : machine.Environment())
            environment << QString::fromStdString(entry);
        return std::make_unique<XCopy>(machine.DataHome(), x, QString::fromStdString(machine.Runtime()), environment,
                                       machine.User());
    }

    // Types the text into the content box, and puts the pointer on the Add
    // button.
    static void Prepare(XCopy& copy, const std::string& text)
    {
        copy.Click(Centre(ui::Control::ContentBox));
        copy.Keys({QStringLiteral("ctrl+a")});
        copy.Type(QString::fromStdString(text));
        copy.Hover(Centre(ui::Control::AddButton));
    }

    std::string Logs() const
    {
        return server.Logs() + (a ? a->Logs() : "") + (b ? b->Logs() : "");
    }

    // Declared in this order, the programs end before their machines, and
    // the machines unmount before the server stops.
    ShareServer server;
    std::optional<ShareMachine> a;
    std::optional<ShareMachine> b;
    XServer xA;
    XServer xB;
};

// Both members press Add at the same moment, each with a text of their
// own, again and again: after each time, and after both programs have
// ended, the server's folder holds the old entries and every added one,
// each exactly once, and no temporary or lock file is left.
TEST_P(Shares, SimultaneousAddsOnTwoMachinesKeepEveryEntry)
{
    constexpr int kTrials = 8;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<XCopy> onA = Start(*a, xA);
    std::unique_ptr<XCopy> onB = Start(*b, xB);
    ASSERT_TRUE(onA->Shown() && onB->Shown()) << "no window\n" << Logs();
    ASSERT_EQ(onA->Size(), QSize(kWindowWidth, kWindowHeight));
    ASSERT_EQ(onB->Size(), QSize(kWindowWidth, kWindowHeight));

    Rows expected = kOld;
    std::set<std::string> lostBefore;
    int lossyTrials = 0;
    std::string figures;
    for (int trial = 1; trial <= kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string fromA = "A" + std::to_string(trial) + " from machine A";
        const std::string fromB = "B" + std::to_string(trial) + " from machine B";
        Prepare(*onA, fromA);
        Prepare(*onB, fromB);
        ASSERT_TRUE(onA->Quiet() && onB->Quiet());
        ASSERT_TRUE(XCopy::ClickTogether({onA.get(), onB.get()})) << "xdotool could not click";
        expected.push_back(fromA);
        expected.push_back(fromB);

        EXPECT_TRUE(onA->Quiet() && onB->Quiet());
        Eventually([&] { return Count(OnServer(), expected).Whole(); }, kLandingMs);
        const Tally tally = Count(OnServer(), expected);
        EXPECT_TRUE(tally.Whole()) << tally.Print();
        std::set<std::string> lostNow;
        for (const std::string& row : tally.missing) {
            if (!lostBefore.contains(row))
                lostNow.insert(row);
        }
        lossyTrials += !lostNow.empty();
        lostBefore = {tally.missing.begin(), tally.missing.end()};
        figures += "  trial " + std::to_string(trial) + ": " + tally.Print() + "\n";
    }
    EXPECT_TRUE(onA->End());
    EXPECT_TRUE(onB->End());

    const Tally tally = Count(OnServer(), expected);
    EXPECT_TRUE(tally.Whole()) << tally.Print();
    EXPECT_EQ(Others(), std::vector<std::string>{}) << "left behind in the folder";
    std::printf("%s: %d of %d simultaneous adds lost an entry; after both ended %zu of %zu entries missing, "
                "%zu more than once; left behind: %zu files; %.1f s\n%s",
                Name(GetParam()).c_str(), lossyTrials, kTrials, tally.missing.size(), expected.size(),
                tally.doubled.size(), Others().size(), static_cast<double>(timer.elapsed()) / 1000, figures.c_str());
}

// Member B starts Tovrimo while A's save crawls over a slow link (every
// write, flush and rename on A's machine takes a second), at several
// moments of that save: whatever B's start finds of A's save in progress
// is not B's to clear away or put back. A's entries and every old one are
// on the server afterwards, and nothing is left.
TEST_P(Shares, StartsOnAnotherMachineDuringASlowSaveKeepEveryEntry)
{
    const std::string slowSwitch = a->Scratch() + "/slow";
    const QStringList slow = {QStringLiteral("LD_PRELOAD=" TOVRIMO_FS_REFUSALS), QStringLiteral("TOVRIMO_SLOW=1000"),
                              QStringLiteral("TOVRIMO_SLOW_WHILE=") + QString::fromStdString(slowSwitch),
                              // The preloaded library comes before the sanitizers' runtime.
                              QStringLiteral("ASAN_OPTIONS=") + qEnvironmentVariable("ASAN_OPTIONS") +
                                  QStringLiteral(":verify_asan_link_order=0")};
    // Longer than any save over that link.
    constexpr int kSlowSaveMs = 12000;
    std::unique_ptr<XCopy> onA = Start(*a, xA, slow);
    ASSERT_TRUE(onA->Shown()) << "no window\n" << Logs();
    ASSERT_EQ(onA->Size(), QSize(kWindowWidth, kWindowHeight));

    Rows expected = kOld;
    std::string figures;
    for (const int startAfterMs : {0, 1000, 2000}) {
        SCOPED_TRACE("B started " + std::to_string(startAfterMs) + " ms after A's click");
        // Each time a machine B that has not looked into the folder yet:
        // sshfs keeps what it listed for 20 seconds.
        if (startAfterMs > 0) {
            b.reset();
            b.emplace(server, GetParam().who);
            ASSERT_TRUE(b->Mounted()) << b->Why();
        }
        const std::string fromA = "A's entry, B started " + std::to_string(startAfterMs) + " ms into the save";
        Prepare(*onA, fromA);
        ASSERT_TRUE(onA->Quiet());
        expected.push_back(fromA);

        testing_support::WriteBytes(slowSwitch, "");
        QElapsedTimer timer;
        timer.start();
        onA->Click(Centre(ui::Control::AddButton));
        Eventually([&] { return timer.elapsed() >= startAfterMs; }, startAfterMs + 1000);
        const qint64 startedAt = timer.elapsed();
        {
            std::unique_ptr<XCopy> onB = Start(*b, xB);
            ASSERT_TRUE(onB->Shown()) << "no window on B\n" << Logs();
            EXPECT_TRUE(onB->Quiet());
            const qint64 shownAt = timer.elapsed();
            Eventually([&] { return Count(OnServer(), expected).Whole(); }, kSlowSaveMs);
            const qint64 savedAt = timer.elapsed();
            // The link is fast again.
            ::unlink(slowSwitch.c_str());
            EXPECT_TRUE(onA->Quiet());
            Eventually([&] { return Count(OnServer(), expected).Whole(); }, kLandingMs);
            const Tally tally = Count(OnServer(), expected);
            EXPECT_TRUE(tally.Whole()) << tally.Print();
            EXPECT_TRUE(onB->End());
            char line[200];
            std::snprintf(line, sizeof line, "  B started at %.1f s, shown at %.1f s; %s at %.1f s: ",
                          static_cast<double>(startedAt) / 1000, static_cast<double>(shownAt) / 1000,
                          tally.Whole() ? "all on the server" : "still not all on the server",
                          static_cast<double>(savedAt) / 1000);
            figures += line + tally.Print() + "\n";
        }
    }
    EXPECT_TRUE(onA->End());

    const Tally tally = Count(OnServer(), expected);
    EXPECT_TRUE(tally.Whole()) << tally.Print();
    EXPECT_EQ(Others(), std::vector<std::string>{}) << "left behind in the folder";
    std::printf("%s: after both ended: %s; left behind: %zu files\n%s", Name(GetParam()).c_str(),
                tally.Print().c_str(), Others().size(), figures.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Shares,
                         ::testing::Values(Share{ShareKind::kSshfs, ShareMachine::kRoot},
                                           Share{ShareKind::kSshfs, ShareMachine::kMember},
                                           Share{ShareKind::kGvfsSmb, ShareMachine::kMember},
                                           Share{ShareKind::kGvfsSftp, ShareMachine::kMember},
                                           Share{ShareKind::kSmbnetfs, ShareMachine::kMember}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace

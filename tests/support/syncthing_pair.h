#pragma once

// Two Syncthing instances on this machine (Debian's syncthing), each with a
// home and a folder of its own, the two folders shared between them, paired
// on 127.0.0.1 only: no global or local discovery, no relays, no NAT
// traversal, no usage or crash reports, no upgrades; each one's web
// interface and REST API on a free loopback port, with an API key of ours.
// The folders are scanned every two seconds and watched for changes.
//
// Made, it has started both and waited until they are connected (Started()
// tells, Why() says what went wrong). Its end stops both processes by their
// pids, however the test ends; a test process that dies takes them along.
// Syncthing runs as root too (it warns that it should not), and needs HOME
// even with a home of its own: each gets its home as HOME.
//
//   testing_support::SyncthingPair pair;
//   ASSERT_TRUE(pair.Started()) << pair.Why();
//   WriteBytes(pair.Folder(0) + "0.txt", "...");
//   ASSERT_TRUE(pair.WaitInSync(std::chrono::seconds(30))) << pair.Logs();

#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace testing_support {

class SyncthingPair
{
public:
    // The folders to share, made when missing; by default two folders of
    // its own. Waits up to connectLimit for the two to connect.
    explicit SyncthingPair(std::array<std::string, 2> folders = {},
                           std::chrono::milliseconds connectLimit = std::chrono::seconds(30));
    ~SyncthingPair();
    SyncthingPair(const SyncthingPair&) = delete;
    SyncthingPair& operator=(const SyncthingPair&) = delete;

    bool Started() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // The shared folder of side 0 or 1, with a trailing '/'.
    const std::string& Folder(int side) const { return m_sides[side].folder; }
    const std::string& DeviceId(int side) const { return m_sides[side].deviceId; }

    // Waits until both are connected to each other.
    bool WaitConnected(std::chrono::milliseconds limit) const;
    // Has both scan their folders now, then waits until each is idle and
    // needs nothing from the other, and both folders hold the same files
    // with the same bytes (the engine's own marker and temporary files
    // aside), twice in a row.
    bool WaitInSync(std::chrono::milliseconds limit) const;
    // Has the side scan its folder now; returns once the scan is over.
    bool Scan(int side) const;
    // Stops the syncing between the two: the shared folder is paused on
    // both sides, and a paused folder is neither scanned nor synced. Resume
    // starts both again (each scans what changed meanwhile first) and waits
    // until they are connected.
    bool Pause() const;
    bool Resume(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // A call of the side's REST API: the response's body, or nothing when
    // the call failed or did not answer with success.
    std::optional<std::string> Rest(int side, const std::string& method, const std::string& target,
                                    const std::string& body = {}) const;

    // The end of both instances' logs, for the message of a failed test.
    std::string Logs() const;

private:
    struct Side
    {
        std::string home;
        std::string folder;
        std::string deviceId;
        std::string apiKey;
        int guiPort = 0;
        int listenPort = 0;
        pid_t pid = -1;
    };

    bool Start(int side, const std::string& program);

    TempDir m_dir;
    std::array<Side, 2> m_sides;
    std::string m_why;
};

}  // namespace testing_support

#pragma once

// A team's shared folder on a file server of the test's own, and machines
// that mount it the ways desktop users do. Everything runs on this machine
// and talks over 127.0.0.1 only; each server and each machine has its
// configuration and state in a temporary folder of its own, and every
// process is started and stopped by its pid, however the test ends.
//
//   ShareServer server(ShareKind::kSshfs);
//   ASSERT_TRUE(server.Started()) << server.Why();
//   server.Write("0.txt", ...);
//   ShareMachine a(server, ShareMachine::kMember), b(server, ShareMachine::kMember);
//   ASSERT_TRUE(a.Mounted()) << a.Why();
//   ... programs on a and b (DataHome(), Runtime(), Environment(), User()) ...
//   ListFolder(server.Folder()) is the folder as it is on the server.
//
// Only root can start the servers and make the accounts; for anyone else
// Started() is false and Why() says so.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/throwaway_user.h"

namespace testing_support {

// How a machine reaches the share.
enum class ShareKind
{
    kSshfs,     // sshfs over SSH, with its default options
    kGvfsSmb,   // GNOME's gvfs, smb://, through gvfsd-fuse
    kGvfsSftp,  // GNOME's gvfs, sftp://, through gvfsd-fuse
    kSmbnetfs,  // smbnetfs over SMB
};

const char* Name(ShareKind kind);

// One folder served from 127.0.0.1 by the server the kind needs: OpenSSH's
// sshd with its built-in SFTP server on a spare port, public keys only,
// with a throw-away host key and client key; or Samba's smbd bound to the
// loopback alone, with a share on the folder and a throw-away Samba user
// with a password. Both serve as a throw-away server account that owns the
// folder.
class ShareServer
{
public:
    explicit ShareServer(ShareKind kind);
    ~ShareServer();
    ShareServer(const ShareServer&) = delete;
    ShareServer& operator=(const ShareServer&) = delete;

    bool Started() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    ShareKind Kind() const { return m_kind; }

    // The shared folder as it is on the server, with a trailing '/'.
    const std::string& Folder() const { return m_folder; }
    // Puts a file into the folder as the server account's own.
    void Write(const std::string& name, const std::string& bytes) const;

    // What a client needs.
    int Port() const { return m_port; }
    const std::string& Account() const { return m_account.Name(); }
    const std::string& ClientKey() const { return m_clientKey; }    // SSH
    const std::string& Password() const { return m_password; }     // SMB
    static constexpr const char* kShareName = "team";               // SMB

    // The end of the server's log, for the message of a failed test.
    std::string Logs() const;

private:
    bool StartSsh();
    bool StartSamba();
    // Runs a command as root with input on standard input; false, with
    // m_why set, when it fails.
    bool Run(const std::string& what, const std::string& program, const std::vector<std::string>& arguments,
             const std::string& input = {});

    ShareKind m_kind;
    TempDir m_dir;
    ThrowawayUser m_account;
    std::string m_folder;
    std::string m_log;
    std::string m_clientKey;
    std::string m_password;
    int m_port = 0;
    pid_t m_pid = -1;
    std::string m_why;
};

// A machine of a team member that mounts the share: a user (root, or a
// member of its own with a home folder), a runtime folder, and for gvfs a
// session bus with gvfsd and gvfsd-fuse of its own; and a data home whose
// tovrimo/DATA is a link to the mounted folder, as the README tells a team
// to set it up. Made, it has mounted the share (Mounted() tells, Why() says
// what went wrong); its end unmounts it with fusermount3 (lazily when it is
// busy), stops what it started and removes the member. A program on the
// machine must have ended before that.
class ShareMachine
{
public:
    enum Who
    {
        kRoot,
        kMember,
    };
    ShareMachine(const ShareServer& server, Who who);
    ~ShareMachine();
    ShareMachine(const ShareMachine&) = delete;
    ShareMachine& operator=(const ShareMachine&) = delete;

    bool Mounted() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // The shared folder as this machine sees it, with a trailing '/'.
    const std::string& Mount() const { return m_mount; }
    // Who uses the machine: the member, or null for root.
    const ThrowawayUser* User() const { return m_member.get(); }
    // Where a program on the machine keeps its data (XDG_DATA_HOME), and
    // its runtime folder (XDG_RUNTIME_DIR).
    const std::string& DataHome() const { return m_dataHome; }
    const std::string& Runtime() const { return m_runtime; }
    // What else of the machine's session a program there gets (NAME=value):
    // its home, and its session bus where it has one.
    std::vector<std::string> Environment() const;
    // A folder that the machine's user may write to, for its own files.
    const std::string& Scratch() const { return m_scratch; }

    // The end of the logs of what it started, for the message of a failed
    // test.
    std::string Logs() const;

private:
    bool MountSshfs(const ShareServer& server);
    bool MountGvfs(const ShareServer& server);
    bool MountSmbnetfs(const ShareServer& server);
    bool StartSession();
    std::string Uri(const ShareServer& server) const;
    // The environment of what runs on the machine.
    std::vector<std::string> Session() const;
    pid_t Start(const std::string& program, const std::vector<std::string>& arguments);
    // Makes a folder of the machine's user.
    bool MakeFolder(const std::string& path, mode_t mode);
    void Unmount();

    ShareKind m_kind;
    TempDir m_dir;
    std::unique_ptr<ThrowawayUser> m_member;
    std::string m_home;
    std::string m_runtime;
    std::string m_dataHome;
    std::string m_scratch;
    std::string m_mountPoint;  // what was mounted: sshfs's folder, or gvfsd-fuse's
    std::string m_mount;
    std::string m_uri;         // what gio mounted
    std::string m_log;
    pid_t m_bus = -1;
    pid_t m_gvfsd = -1;
    pid_t m_fuse = -1;  // sshfs, or gvfsd-fuse
    std::string m_why;
};

}  // namespace testing_support

/*
 * Sets up a file share for tests: as root, a server (sshd or smbd) on the loopback with a
 * throwaway account that owns the shared folder, and client machines that mount that folder
 * through sshfs, smbnetfs or gvfs, run as a new member or as root. A ShareServer must be built
 * first, and a ShareMachine takes it and fails unless it started. Each machine keeps its home,
 * runtime, data and scratch folders in its own temporary folder, and links tovrimo/DATA in its
 * data home to the mounted share. Failures are not thrown: each step sets m_why and returns. The
 * machine's destructor unmounts and then ends the processes it started.
 */
#include "support/network_share.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "support/eventually.h"
#include "support/spawn.h"
#include "support/tools.h"

namespace testing_support {

namespace {

// How long a server, a bus or a mount may take to come up.
constexpr int kStartLimitMs = 20000;

// Every start-up wait in this file uses this one limit, so a server, bus or mount that does not
// come up fails the test after kStartLimitMs.
bool WaitFor(const std::function<bool()>& done)
{
    return Eventually(done, kStartLimitMs, 20);
}

std::string RandomWord(std::size_t length)
{
    // The alphabet has 62 letters and digits; sizeof counts the terminating NUL, so subtracting
    // one keeps that NUL out of the words.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    // The 'x' fill is overwritten, one random letter per place; a length of 0 gives an empty word.
    std::string word(length, 'x');
    for (char& c : word)
        c = kAlphabet[device() % (sizeof kAlphabet - 1)];
    return word;
}

std::string WithoutSlash(const std::string& path)
{
    // Drops one trailing slash only, and keeps "/" as it is: "/tmp/a/share/" becomes
    // "/tmp/a/share", "/" stays "/" and "" stays "".
    return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

QProcessEnvironment ToEnvironment(const std::vector<std::string>& environment)
{
    QProcessEnvironment env;
    for (const std::string& entry : environment) {
        // Splits at the first '=', so "A=b=c" gives A with the value "b=c"; entries without '='
        // are skipped, and a later entry of the same name replaces an earlier one.
        const std::size_t at = entry.find('=');
        if (at != std::string::npos)
            env.insert(QString::fromStdString(entry.substr(0, at)), QString::fromStdString(entry.substr(at + 1)));
    }
    return env;
}

QStringList ToArguments(const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const std::string& a : arguments)
        list << QString::fromStdString(a);
    return list;
}

// Whether a file system is mounted on path, as the kernel lists the mounts
// (root cannot look into a FUSE mount of another user).
bool MountedOn(const std::string& path)
{
    // Reads the mount table as text and compares mount points exactly, so callers pass the mount
    // point without a trailing slash.
    std::istringstream mounts(ReadBytes("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        // The fifth field is the mount point.
        std::istringstream fields(line);
        std::string field;
        // The loop body is empty: it only reads up to five fields, leaving the fifth in field. For
        // "36 35 0:40 / /tmp/x/mnt rw ..." that is "/tmp/x/mnt".
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        if (field == path)
            return true;
    }
    return false;
}

}  // namespace

const char* Name(ShareKind kind)
{
    switch (kind) {
    case ShareKind::kSshfs: return "Sshfs";
    case ShareKind::kGvfsSmb: return "GvfsSmb";
    case ShareKind::kGvfsSftp: return "GvfsSftp";
    case ShareKind::kSmbnetfs: return "Smbnetfs";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// --- The server ---

ShareServer::ShareServer(ShareKind kind) : m_kind(kind)
{
    // Checked first, so no account or folder is made when the test does not run as root.
    if (::geteuid() != 0) {
        m_why = "only root can start an SSH or SMB server and make its accounts";
        return;
    }
    // The account is made by a member that is built before this body runs; the constructor only
    // checks that it was made.
    if (!m_account.Made()) {
        m_why = "no server account: " + m_account.Why();
        return;
    }
    // The server account, and the members' machines, pass through.
    ::chmod(m_dir.path().c_str(), 0711);
    // m_folder keeps its trailing slash so that Write can append a file name directly; the Samba
    // config strips it again.
    m_folder = m_dir / "share/";
    m_log = m_dir / "server.log";
    std::filesystem::create_directory(m_folder);
    // The share is owned by the server account, so files that the client writes over SSH or SMB
    // are written as that account.
    if (::chown(m_folder.c_str(), m_account.Uid(), m_account.Gid()) != 0 || ::chmod(m_folder.c_str(), 0755) != 0) {
        m_why = "cannot give the shared folder to the server account";
        return;
    }
    // Both SMB kinds get smbd; kSshfs and kGvfsSftp get sshd.
    if (kind == ShareKind::kGvfsSmb || kind == ShareKind::kSmbnetfs)
        StartSamba();
    else
        StartSsh();
}

ShareServer::~ShareServer()
{
    // m_pid is the server process from Spawn, set only once StartSsh or StartSamba got that far.
    EndGroup(m_pid);
}

bool ShareServer::Run(const std::string& what, const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& input)
{
    // Starts at -1, so if the tool leaves no exit code it still counts as a failure.
    int code = -1;
    RunTool(QProcessEnvironment::systemEnvironment(), QString::fromStdString(program), ToArguments(arguments), &code,
            QByteArray::fromStdString(input));
    // Only a failure overwrites m_why; a success leaves whatever it held.
    if (code != 0)
        m_why = what + " failed (" + program + " exit code " + std::to_string(code) + ")";
    return code == 0;
}

bool ShareServer::StartSsh()
{
    // A new account is locked, and sshd turns a locked account away.
    if (!m_account.AllowKeyLogins()) {
        m_why = "cannot unlock the server account for key logins";
        return false;
    }
    const std::string hostKey = m_dir / "host_key";
    m_clientKey = m_dir / "client_key";
    // Both keys have an empty passphrase (-N ""), so neither sshd nor the client's ssh asks for
    // one; -q keeps ssh-keygen quiet.
    if (!Run("making the host key", "ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "tovrimo test host", "-f", hostKey}) ||
        !Run("making the client key", "ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "tovrimo test client", "-f", m_clientKey}))
        return false;
    const std::string authorized = m_dir / "authorized_keys";
    // Only the client key's public half is authorized, and it is the one the machines copy into
    // their ~/.ssh.
    WriteBytes(authorized, ReadBytes(m_clientKey + ".pub"));
    // sshd's privilege separation needs this folder; the system's service
    // makes it when it starts, and no service runs here.
    std::error_code ignored;
    std::filesystem::create_directories("/run/sshd", ignored);

    // The port goes both into the config and into the readiness check below.
    m_port = FreePort();
    const std::string config = m_dir / "sshd_config";
    std::ostringstream text;
    text << "Port " << m_port << "\n"
         << "ListenAddress 127.0.0.1\n"
         << "HostKey " << hostKey << "\n"
         << "PidFile " << (m_dir / "sshd.pid") << "\n"
         << "AuthorizedKeysFile " << authorized << "\n"
         // The keys lie in a temporary folder, which is not the user's.
         << "StrictModes no\n"
         << "UsePAM no\n"
         << "PubkeyAuthentication yes\n"
         << "PasswordAuthentication no\n"
         << "KbdInteractiveAuthentication no\n"
         << "PermitRootLogin no\n"
         << "AllowUsers " << m_account.Name() << "\n"
         << "AllowTcpForwarding no\n"
         << "AllowAgentForwarding no\n"
         << "X11Forwarding no\n"
         << "PermitTTY no\n"
         // File transfer and nothing else, without the account's shell.
         << "Subsystem sftp internal-sftp\n"
         << "ForceCommand internal-sftp\n"
         << "LogLevel VERBOSE\n";
    WriteBytes(config, text.str());
    // -D keeps sshd in the foreground, so m_pid is the server itself; -e sends its log to stderr,
    // which goes to m_log.
    m_pid = Spawn("/usr/sbin/sshd", {"-D", "-e", "-f", config}, EnvironmentWith({}), m_log);
    // The wait also ends when sshd exits, so a bad config fails at once instead of after the whole
    // limit. Listens is checked again because the wait can end on the exit alone.
    if (!WaitFor([&] { return Listens(m_port) || Ended(m_pid); }) || !Listens(m_port)) {
        m_why = "sshd did not listen on 127.0.0.1:" + std::to_string(m_port) + ":\n" + Logs();
        return false;
    }
    return true;
}

bool ShareServer::StartSamba()
{
    // The SMB password is random per server; machines read it through Password() for smbnetfs's
    // auth line and for gio's prompt.
    m_password = RandomWord(16);
    const std::string state = m_dir / "samba";
    // Every folder smbd writes to lies under the temporary folder, so the test server uses nothing
    // of a system Samba; the "" entry makes the state folder itself.
    for (const char* dir : {"", "/lock", "/state", "/private", "/cache", "/pid", "/ncalrpc"})
        std::filesystem::create_directories(state + dir);
    m_port = FreePort();
    const std::string config = state + "/smb.conf";
    std::ostringstream text;
    text << "[global]\n"
         << "  server role = standalone server\n"
         << "  workgroup = WORKGROUP\n"
         // The loopback alone, IPv4 only, on the spare port; no NetBIOS.
         << "  interfaces = 127.0.0.1\n"
         << "  bind interfaces only = yes\n"
         << "  smb ports = " << m_port << "\n"
         << "  disable netbios = yes\n"
         << "  lock directory = " << state << "/lock\n"
         << "  state directory = " << state << "/state\n"
         << "  private dir = " << state << "/private\n"
         << "  cache directory = " << state << "/cache\n"
         << "  pid directory = " << state << "/pid\n"
         << "  ncalrpc dir = " << state << "/ncalrpc\n"
         << "  passdb backend = tdbsam:" << state << "/private/passdb.tdb\n"
         << "  log level = 1\n"
         << "  load printers = no\n"
         << "  printing = bsd\n"
         << "  printcap name = /dev/null\n"
         << "  disable spoolss = yes\n"
         << "  map to guest = never\n"
         << "[" << kShareName << "]\n"
         << "  path = " << WithoutSlash(m_folder) << "\n"
         << "  read only = no\n"
         << "  valid users = " << m_account.Name() << "\n";
    WriteBytes(config, text.str());
    // With -s smbpasswd reads the new password and its confirmation from standard input, hence the
    // password twice, each ending in a newline.
    if (!Run("adding the Samba user", "smbpasswd", {"-c", config, "-s", "-a", m_account.Name()},
             m_password + "\n" + m_password + "\n"))
        return false;
    // --foreground keeps m_pid the daemon itself; --debug-stdout puts its log in m_log.
    m_pid = Spawn("/usr/sbin/smbd", {"--foreground", "--no-process-group", "--debug-stdout", "-s", config},
                  EnvironmentWith({}), m_log);
    // As with sshd: stop early if smbd exits, then require that the port really listens.
    if (!WaitFor([&] { return Listens(m_port) || Ended(m_pid); }) || !Listens(m_port)) {
        m_why = "smbd did not listen on 127.0.0.1:" + std::to_string(m_port) + ":\n" + Logs();
        return false;
    }
    return true;
}

void ShareServer::Write(const std::string& name, const std::string& bytes) const
{
    // name is relative to the shared folder, and m_folder ends in a slash.
    const std::string path = m_folder + name;
    // The file is written as root and then handed to the server account with mode 0644, so it
    // looks as if the share had made it; failures of chown and chmod are ignored.
    WriteBytes(path, bytes);
    (void)::chown(path.c_str(), m_account.Uid(), m_account.Gid());
    (void)::chmod(path.c_str(), 0644);
}

std::string ShareServer::Logs() const
{
    // Only the last 30 lines, so failure messages stay short.
    return "--- " + m_log + "\n" + LastLines(m_log, 30);
}

// --- A machine ---

ShareMachine::ShareMachine(const ShareServer& server, Who who) : m_kind(server.Kind())
{
    // A machine without a running server stops here, with the server's reason in its own.
    if (!server.Started()) {
        m_why = "the server did not start: " + server.Why();
        return;
    }
    ::chmod(m_dir.path().c_str(), 0711);
    // All paths hang off m_dir, whose mode 0711 lets the member pass through to its folders
    // without listing the others.
    m_home = m_dir / "home";
    m_runtime = m_dir / "runtime";
    m_dataHome = m_dir / "data";
    m_scratch = m_dir / "scratch";
    m_log = m_dir / "machine.log";
    if (who == kMember) {
        // The member's home is m_home, which the member object is given before the folder exists;
        // MakeFolder creates it below.
        m_member = std::make_unique<ThrowawayUser>(std::vector<const ThrowawayGroup*>{}, m_home);
        if (!m_member->Made()) {
            m_why = "no member: " + m_member->Why();
            return;
        }
    } else if (m_kind == ShareKind::kGvfsSftp) {
        // ssh takes its keys and options from the home that the user
        // database names, which for root is the machine's own.
        m_why = "gvfs's sftp:// needs a member of its own: ssh reads its key from the user's home";
        return;
    }
    // Every folder must be new: MakeFolder fails on one that exists. Home, runtime and data are
    // private (0700); scratch is 0755.
    if (!MakeFolder(m_home, 0700) || !MakeFolder(m_runtime, 0700) || !MakeFolder(m_scratch, 0755) ||
        !MakeFolder(m_dataHome, 0700) || !MakeFolder(m_dataHome + "/tovrimo", 0700))
        return;
    if (m_kind == ShareKind::kSshfs || m_kind == ShareKind::kGvfsSftp) {
        const std::string ssh = m_home + "/.ssh";
        const std::string key = ssh + "/id_ed25519";
        if (!MakeFolder(ssh, 0700))
            return;
        // The machine uses the server's client key, so its ssh logs in with the key that sshd
        // authorizes.
        WriteBytes(key, ReadBytes(server.ClientKey()));
        // Options for the ssh that gvfs starts, which takes none of ours.
        WriteBytes(ssh + "/config", "Host 127.0.0.1\n  IdentityFile " + key +
                                        "\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  BatchMode yes\n");
        for (const std::string& file : {key, ssh + "/config"}) {
            // ssh refuses a private key that others can read, hence 0600; for a member both files
            // must also be the member's.
            if (::chmod(file.c_str(), 0600) != 0 ||
                (m_member && ::chown(file.c_str(), m_member->Uid(), m_member->Gid()) != 0)) {
                m_why = "cannot give " + file + " to the machine's user";
                return;
            }
        }
    }

    // kSshfs and kSmbnetfs mount with their own FUSE program; kGvfsSmb and kGvfsSftp go through
    // gvfs.
    const bool mounted = m_kind == ShareKind::kSshfs      ? MountSshfs(server)
                         : m_kind == ShareKind::kSmbnetfs ? MountSmbnetfs(server)
                                                          : MountGvfs(server);
    if (!mounted)
        return;
    // As the README tells a team: DATA is a link to the mounted folder.
    const std::string data = m_dataHome + "/tovrimo/DATA";
    std::error_code error;
    // The link target is the mount without its trailing slash, for example "/tmp/x/mnt" for sshfs.
    std::filesystem::create_directory_symlink(WithoutSlash(m_mount), data, error);
    // lchown changes the link itself; chown would follow it into the mounted share.
    if (error || (m_member && ::lchown(data.c_str(), m_member->Uid(), m_member->Gid()) != 0))
        m_why = "cannot link " + data + " to " + m_mount;
}

ShareMachine::~ShareMachine()
{
    // Unmounts even when the constructor failed halfway; Unmount checks what was started.
    Unmount();
}

bool ShareMachine::MakeFolder(const std::string& path, mode_t mode)
{
    // chmod follows mkdir because mkdir's mode is reduced by the umask; chown follows only for a
    // member, so as root the folders stay root's.
    if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0 ||
        (m_member && ::chown(path.c_str(), m_member->Uid(), m_member->Gid()) != 0)) {
        m_why = "cannot make " + path + " for the machine's user";
        return false;
    }
    return true;
}

std::vector<std::string> ShareMachine::Session() const
{
    // A whole environment for the machine's own processes; HOME and XDG_RUNTIME_DIR point at its
    // folders.
    std::vector<std::string> changes = {"HOME=" + m_home, "XDG_RUNTIME_DIR=" + m_runtime,
                                        // No volume monitors: the bus starts no services.
                                        "GVFS_REMOTE_VOLUME_MONITOR_IGNORE=1"};
    // USER and LOGNAME only for a member; as root they are left as they are.
    if (m_member) {
        changes.push_back("USER=" + m_member->Name());
        changes.push_back("LOGNAME=" + m_member->Name());
    }
    // m_bus is above 0 only once StartSession started dbus-daemon, that is for the gvfs kinds.
    if (m_bus > 0)
        changes.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_runtime + "/bus");
    return EnvironmentWith(changes);
}

std::vector<std::string> ShareMachine::Environment() const
{
    // Only the entries the program under test needs from this machine: its home and, for gvfs, its
    // session bus.
    std::vector<std::string> environment = {"HOME=" + m_home};
    if (m_bus > 0)
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_runtime + "/bus");
    return environment;
}

pid_t ShareMachine::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    // Each start adds a header to the shared log, so the output of sshfs, dbus-daemon, gvfsd and
    // others can be told apart in Logs().
    std::ofstream(m_log, std::ios::app) << "--- " << program << "\n";
    // m_member.get() is null when the machine runs as root.
    return Spawn(program, arguments, Session(), m_log, m_member.get());
}

bool ShareMachine::MountSshfs(const ShareServer& server)
{
    // The mount point is outside the home, under m_dir, made as the machine's user with 0755.
    m_mountPoint = m_dir / "mnt";
    if (!MakeFolder(m_mountPoint, 0755))
        return false;
    // In the foreground, so that its pid is the file system's.
    m_fuse = Start("/usr/bin/sshfs",
                   {"-f", "-p", std::to_string(server.Port()), "-o",
                    "IdentityFile=" + m_home + "/.ssh/id_ed25519,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                    "BatchMode=yes",
                    server.Account() + "@127.0.0.1:" + WithoutSlash(server.Folder()), m_mountPoint});
    // Mounted is judged from the mount table, because root cannot look into the member's FUSE
    // mount.
    if (!WaitFor([&] { return MountedOn(m_mountPoint) || Ended(m_fuse); }) || !MountedOn(m_mountPoint)) {
        m_why = "sshfs did not mount the share:\n" + Logs() + server.Logs();
        return false;
    }
    m_mount = m_mountPoint + "/";
    return true;
}

bool ShareMachine::MountSmbnetfs(const ShareServer& server)
{
    // Its settings in the user's ~/.smb: the server's password, no browsing
    // of the network for hosts.
    const std::string settings = m_home + "/.smb";
    if (!MakeFolder(settings, 0700))
        return false;
    const std::string config = settings + "/smbnetfs.conf";
    // SMB2 or later only, for the client that smbnetfs uses.
    WriteBytes(settings + "/smb.conf", "[global]\n  client min protocol = SMB2\n");
    WriteBytes(config, "smb_query_browsers false\nshow_hidden_hosts true\nauth \"127.0.0.1\" \"" + server.Account() +
                           "\" \"" + server.Password() + "\"\n");
    for (const std::string& file : {settings + "/smb.conf", config}) {
        if (::chmod(file.c_str(), 0600) != 0 ||
            (m_member && ::chown(file.c_str(), m_member->Uid(), m_member->Gid()) != 0)) {
            m_why = "cannot give " + file + " to the machine's user";
            return false;
        }
    }
    m_mountPoint = m_dir / "mnt";
    if (!MakeFolder(m_mountPoint, 0755))
        return false;
    // In the foreground, so that its pid is the file system's.
    m_fuse = Start("/usr/bin/smbnetfs", {m_mountPoint, "-f", "-o", "config=" + config});
    if (!WaitFor([&] { return MountedOn(m_mountPoint) || Ended(m_fuse); }) || !MountedOn(m_mountPoint)) {
        m_why = "smbnetfs did not mount:\n" + Logs() + server.Logs();
        return false;
    }
    // The share is a folder of the host, named with its port.
    m_mount = m_mountPoint + "/127.0.0.1:" + std::to_string(server.Port()) + "/" + ShareServer::kShareName + "/";
    int code = -1;
    // The mount point appears before the share in it, so this also waits until the share's folder
    // exists; test runs as the member, since root cannot look in.
    if (!WaitFor([&] {
            RunTool(ToEnvironment(Session()), QStringLiteral("test"), {QStringLiteral("-d"), QString::fromStdString(m_mount)},
                    &code, {}, m_member.get());
            return code == 0;
        })) {
        m_why = "the share is not in " + m_mountPoint + "\n" + Logs() + server.Logs();
        return false;
    }
    return true;
}

bool ShareMachine::StartSession()
{
    // Only the gvfs kinds call this, from MountGvfs.
    const std::string config = m_dir / "bus.conf";
    // A session bus that starts no services: what the machine runs, it
    // starts itself.
    WriteBytes(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    ::chmod(config.c_str(), 0644);
    const std::string socket = m_runtime + "/bus";
    // The socket sits in the machine's runtime folder, at the address that Session() and
    // Environment() hand on.
    m_bus = Start("/usr/bin/dbus-daemon",
                  {"--config-file=" + config, "--address=unix:path=" + socket, "--nofork", "--nopidfile"});
    struct stat st {};
    // Fails if dbus-daemon has ended, even when its socket is there.
    if (!WaitFor([&] { return ::stat(socket.c_str(), &st) == 0 || Ended(m_bus); }) || Ended(m_bus)) {
        m_why = "the session bus did not start:\n" + Logs();
        return false;
    }
    // --no-fuse because gvfsd-fuse is started on its own below, on the runtime folder's gvfs mount
    // point.
    m_gvfsd = Start("/usr/libexec/gvfsd", {"--no-fuse"});
    int code = -1;
    // gdbus waits up to 20 seconds for gvfsd's name on the bus; its exit code tells whether the
    // name appeared.
    RunTool(ToEnvironment(Session()), QStringLiteral("gdbus"),
            {QStringLiteral("wait"), QStringLiteral("--session"), QStringLiteral("--timeout"), QStringLiteral("20"),
             QStringLiteral("org.gtk.vfs.Daemon")},
            &code, {}, m_member.get());
    if (code != 0) {
        m_why = "gvfsd did not come on the session bus:\n" + Logs();
        return false;
    }
    // The gvfs folder in XDG_RUNTIME_DIR, where gio's mounts then appear as folders.
    m_mountPoint = m_runtime + "/gvfs";
    if (!MakeFolder(m_mountPoint, 0700))
        return false;
    m_fuse = Start("/usr/libexec/gvfsd-fuse", {m_mountPoint, "-f"});
    if (!WaitFor([&] { return MountedOn(m_mountPoint) || Ended(m_fuse); }) || !MountedOn(m_mountPoint)) {
        m_why = "gvfsd-fuse did not mount " + m_mountPoint + ":\n" + Logs();
        return false;
    }
    return true;
}

std::string ShareMachine::Uri(const ShareServer& server) const
{
    const std::string host = server.Account() + "@127.0.0.1:" + std::to_string(server.Port());
    if (m_kind == ShareKind::kGvfsSmb)
        return "smb://" + host + "/" + ShareServer::kShareName;
    return "sftp://" + host + WithoutSlash(server.Folder());
}

bool ShareMachine::MountGvfs(const ShareServer& server)
{
    if (!StartSession())
        return false;
    // gio asks for the domain and the password of an SMB share; ssh has
    // its key.
    const std::string uri = Uri(server);
    // For SMB, gio asks for the domain and then the password; both answers go in on its standard
    // input. sftp uses the key in ~/.ssh.
    const std::string answers = m_kind == ShareKind::kGvfsSmb ? "WORKGROUP\n" + server.Password() + "\n" : "";
    const QProcessEnvironment env = ToEnvironment(Session());
    int code = -1;
    const QString said = RunTool(env, QStringLiteral("gio"), {QStringLiteral("mount"), QString::fromStdString(uri)},
                                 &code, QByteArray::fromStdString(answers), m_member.get());
    if (code != 0) {
        m_why = "gio mount " + uri + " failed (" + std::to_string(code) + "): " + said.toStdString() + "\n" + Logs() +
                server.Logs();
        return false;
    }
    // Set only after a mount that worked, so Unmount runs gio's unmount only for a URI that was
    // mounted.
    m_uri = uri;
    // The share's folder in gvfsd-fuse's tree, as only the machine's user
    // may look into it.
    const QString mounts = RunTool(env, QStringLiteral("ls"), {QString::fromStdString(m_mountPoint)}, &code, {},
                                   m_member.get());
    // gvfsd-fuse names its folders after the kind of mount; if several match, the last one listed
    // is used.
    const std::string prefix = m_kind == ShareKind::kGvfsSmb ? "smb-share:" : "sftp:";
    for (const QString& name : mounts.split(QLatin1Char('\n'))) {
        if (name.startsWith(QString::fromStdString(prefix)))
            m_mount = m_mountPoint + "/" + name.toStdString() +
                      (m_kind == ShareKind::kGvfsSftp ? WithoutSlash(server.Folder()) : "") + "/";
    }
    // Checked as the machine's user; a missing folder or an empty m_mount both fail.
    RunTool(env, QStringLiteral("test"), {QStringLiteral("-d"), QString::fromStdString(m_mount)}, &code, {},
            m_member.get());
    if (m_mount.empty() || code != 0) {
        m_why = "the share's folder is not in " + m_mountPoint + " (" + mounts.toStdString() + ")\n" + Logs();
        return false;
    }
    return true;
}

void ShareMachine::Unmount()
{
    const QProcessEnvironment env = ToEnvironment(Session());
    // gio unmounts first, while gvfsd and the bus are still running.
    if (!m_uri.empty())
        RunTool(env, QStringLiteral("gio"), {QStringLiteral("mount"), QStringLiteral("-u"), QString::fromStdString(m_uri)},
                nullptr, {}, m_member.get());
    if (!m_mountPoint.empty() && MountedOn(m_mountPoint)) {
        const QString point = QString::fromStdString(m_mountPoint);
        int code = -1;
        // A busy mount makes fusermount3 -u fail; the lazy retry with -z detaches it anyway.
        RunTool(QProcessEnvironment::systemEnvironment(), QStringLiteral("fusermount3"), {QStringLiteral("-u"), point},
                &code);
        // Busy: detached now, gone once the last user lets go.
        if (code != 0)
            RunTool(QProcessEnvironment::systemEnvironment(), QStringLiteral("fusermount3"),
                    {QStringLiteral("-u"), QStringLiteral("-z"), point});
    }
    // The FUSE program first, then gvfsd, then the bus that gvfsd uses.
    for (const pid_t pid : {m_fuse, m_gvfsd, m_bus})
        EndGroup(pid);
    // Reset so that a second call finds none of these processes to end again.
    m_fuse = m_gvfsd = m_bus = -1;
}

std::string ShareMachine::Logs() const
{
    // The same format as ShareServer::Logs, so a failure message can show both one after the
    // other.
    return "--- " + m_log + "\n" + LastLines(m_log, 30);
}

}  // namespace testing_support

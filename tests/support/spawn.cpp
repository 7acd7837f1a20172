/*
 * Process and socket helpers for the daemons a test starts. Spawn forks a child into a process
 * group of its own, so its pid is also its group id and EndGroup can signal everything it started
 * through the negative pid. The child gets a parent-death signal so it dies with the test, and
 * Ended and EndGroup reap it with waitpid. FreePort and Listens pick and probe loopback ports;
 * EnvironmentWith and LastLines build a child's environment and report its log.
 */
#include "support/spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"
#include "support/throwaway_user.h"

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

// Binding port 0 makes the kernel pick an unused port, read back with getsockname; the result is 0
// when any step fails.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Listens(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = Loopback(port);
    // A completed connect means something accepts on the port; a refused or failed one gives
    // false.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        bool replaced = false;
        // Compares names with their '=', so HOME=/x replaces HOME=/root but not HOMEDIR=/y; for
        // text without '=', find gives npos and npos + 1 wraps to 0, so such text compares as
        // empty.
        for (const std::string& change : changes)
            replaced |= entry.substr(0, entry.find('=') + 1) == std::string_view(change).substr(0, change.find('=') + 1);
        if (!replaced)
            variables.emplace_back(entry);
    }
    // Changes come after the kept entries, in the order given.
    variables.insert(variables.end(), changes.begin(), changes.end());
    return variables;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& log, const ThrowawayUser* as)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Copies, since execve takes non-const char pointers; each array ends with the null pointer
    // execve needs.
    std::vector<char*> args, envp;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = environment;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    // Flushed before fork so stdio text buffered in the parent is not written a second time by the
    // child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when fork fails.
    if (pid != 0)
        return pid;
    ::setpgid(0, 0);
    // Opened before the change of user, with this process's rights; dup2 below gives the standard
    // descriptors without O_CLOEXEC, so only these extra copies close at exec.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // 126 tells a failed change of user apart from a failed exec, which exits 127.
    if (as && !as->BecomeForGood())
        ::_exit(126);
    // After the change of user, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl, the child already has another parent and no death signal will
    // come, so it stops itself.
    if (::getppid() != parent)
        ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(program.c_str(), args.data(), envp.data());
    ::_exit(127);
}

void EndGroup(pid_t pid)
{
    // kill with 0 or a negative pid would signal this group or more, so such pids are ignored.
    if (pid <= 0)
        return;
    // The process itself too, in case it had not made its group yet.
    ::kill(pid, SIGTERM);
    ::kill(-pid, SIGTERM);
    // Polls every 20 ms, reaping pid once it exits; after 5 s comes SIGKILL and a blocking wait.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever else the group still holds.
    ::kill(-pid, SIGKILL);
}

bool Ended(pid_t pid)
{
    if (pid <= 0)
        return true;
    const pid_t waited = ::waitpid(pid, nullptr, WNOHANG);
    // A wait of 0 means it still runs; ECHILD means it was already reaped, by EndGroup for
    // example, so it counts as ended.
    return waited == pid || (waited < 0 && errno == ECHILD);
}

std::string LastLines(const std::string& path, std::size_t count)
{
    const std::string text = ReadBytes(path);
    std::size_t at = text.size();
    // Walks back counting newlines and stops after count + 1, so the file's final newline is not
    // counted as a line; for "a\nb\nc\n" and count 2 the result is "\nb\nc\n".
    for (std::size_t lines = 0; at > 0 && lines <= count; --at) {
        if (text[at - 1] == '\n')
            ++lines;
    }
    return text.substr(at);
}

}  // namespace testing_support

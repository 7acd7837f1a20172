#pragma once

// Servers and daemons that a test starts for itself (a sync engine, an SSH
// or SMB server, a session bus, a FUSE file system): each one a child
// process in a process group of its own, stopped by its pid however the
// test ends, and killed with the test process if that dies first.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class ThrowawayUser;

// A TCP port on the loopback that nobody listens on now.
int FreePort();

// Whether something accepts connections on 127.0.0.1:port.
bool Listens(int port);

// The environment of this process with the given NAME=value entries in
// place of any of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// Starts the program in a process group of its own, with the environment,
// its standard output and error appended to log and nothing on its
// standard input; as the user when one is given (its groups too), else as
// this process's user. The process dies with the test. Gives its pid, or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& log, const ThrowawayUser* as = nullptr);

// Ends the process group of pid: SIGTERM, and SIGKILL when it has not ended
// after a few seconds; waits for pid itself.
void EndGroup(pid_t pid);

// Whether the process pid has ended (and is waited for).
bool Ended(pid_t pid);

// The last lines of a log file, for the message of a failed test.
std::string LastLines(const std::string& path, std::size_t count);

}  // namespace testing_support

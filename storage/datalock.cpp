#include "storage/datalock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "storage/files.h"
#include "storage/links.h"

namespace storage {

namespace {

using Clock = std::chrono::steady_clock;

// Says once per lock file and run that the operations go on without the
// lock; error tells why.
void SayGoingOnWithout(const std::string& path, int error)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!said.insert(path).second)
            return;
    }
    LogFailure("going on without the data lock: cannot lock", path, error);
}

// Opens the lock file for writing, making it when it is missing. Gives 0 or
// why not.
int OpenLockFile(const std::string& path, FileDescriptor& fd)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        Resolved where;
        int error = OpenResolved(path, O_RDWR, where, fd);
        if (error != ENOENT || where.throughLink || !where.folder.valid())
            return error;
        // Made empty, with the mode new files get; nothing is ever written
        // into it. Another copy may make it at the same moment.
        fd.reset(::openat(where.folder.get(), where.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666));
        if (fd.valid())
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EAGAIN;
}

// Whether a failed lock means that someone else holds it.
bool HeldByAnother(int error)
{
    return error == EAGAIN || error == EACCES;
}

}  // namespace

DataLock::DataLock(const std::string& dataDirectory, std::chrono::milliseconds wait)
{
    std::string path = dataDirectory;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += kDataLockName;

    FileDescriptor fd;
    if (const int error = OpenLockFile(path, fd); error != 0) {
        // On a read-only file system nothing is written, and what tries to
        // write says so itself.
        if (error != EROFS)
            SayGoingOnWithout(path, error);
        return;
    }

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    const auto deadline = Clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0) {
            m_file = std::move(fd);
            return;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (!HeldByAnother(error)) {
            // ENOLCK, EOPNOTSUPP, EINVAL and the like: no locks here.
            SayGoingOnWithout(path, error);
            return;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            std::fprintf(stderr, "tovrimo: going on without the data lock: %s is still held by another copy after %lld ms\n",
                         path.c_str(), static_cast<long long>(wait.count()));
            return;
        }
        // Short steps first: an operation of another copy takes a few
        // milliseconds.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace storage

#pragma once

// The short lock that keeps two copies of the program, on one machine or on
// several that share a data directory, from interleaving the
// read-check-write of one operation: held from the check of a file until its
// new content is in place, never longer.
//
// It is a write lock on the lock file kDataLockName inside the data
// directory, taken as an open-file-description byte-range lock (fcntl
// F_OFD_SETLK): network file systems pass those on to the server (NFSv4 and
// SMB honour them), and the kernel drops the lock of a copy that dies. The
// lock file is made once, empty, and never written, so that sync engines
// find nothing in it to carry; the Windows tool never looks at it.

#include <chrono>
#include <string>
#include <string_view>

#include "storage/descriptor.h"

namespace storage {

inline constexpr std::string_view kDataLockName = ".tovrimo.lock";

// How long a copy waits for another one to finish its operation.
inline constexpr std::chrono::milliseconds kDataLockWait{2000};

class DataLock
{
public:
    // Takes the lock of the data directory (given with or without a trailing
    // '/'), waiting up to wait for a copy that holds it. The lock file is
    // opened by the rules of every other file (only links of ours are
    // followed, only a regular file is opened) and made when it is missing.
    //
    // Where the lock cannot be had, the operation goes on without it, and
    // one line on standard error says why: another copy held it all the
    // while, or the file system has no locks, or the lock file cannot be
    // opened for writing or made. The last two stay so for the whole run and
    // are said once per data directory, not before every operation. A
    // read-only file system is not worth a word: nothing is written there,
    // and every write says why.
    explicit DataLock(const std::string& dataDirectory, std::chrono::milliseconds wait = kDataLockWait);
    // Releases the lock.
    ~DataLock() = default;
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    // Whether the lock is held.
    bool held() const { return m_file.valid(); }

private:
    FileDescriptor m_file;
};

}  // namespace storage

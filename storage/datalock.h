#pragma once

// The short lock that keeps two copies of the program, on one machine or on
// several that share a data directory, from interleaving the
// read-check-write of one operation: held from the check of a file until its
// new content is in place, never longer.
//
// It is the file kDataLockName inside the data directory, made with
// O_CREAT | O_EXCL, which file servers do at once for all their clients (as
// git's index.lock); kernel locks would not do, since sshfs, GNOME's gvfs
// and others keep them on the machine that took them. Where a share makes
// such a file for two clients at once (smbnetfs), the lock is a folder of
// that name, with a file in it that says who holds it: every share makes a
// folder for one client only. Either form excludes the other. The file
// says who holds it (user, host, process), so that a lock left by a copy
// that died can be told from a live one: a dead copy of this machine is
// seen at once, and any other lock that made no progress for
// kStaleDataLock is taken for a dead one's and broken. Before a save puts
// its new content in place it makes sure the lock is still its own, so a
// copy that took longer than that loses nothing: its change waits.
//
// The name is one that Nextcloud and Dropbox leave alone by default
// (".~lock.*", as LibreOffice's lock files), so that a sync engine does not
// carry it between machines; Syncthing is told so by a line in .stignore.
// The Windows tool never looks at it.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "storage/copyid.h"
#include "storage/descriptor.h"

namespace storage {

inline constexpr std::string_view kDataLockName = ".~lock.tovrimo#";

// How long an operation waits for another copy to finish its own: far
// longer than one takes on a local disk or a network share, short enough
// for the window to wait with it. A copy that holds it longer (a save over
// a slow link) leaves the change pending, to be written once it is free.
inline constexpr std::chrono::milliseconds kDataLockWait{1000};

// A lock that stayed as it is for this long belongs to a copy that died:
// no live operation holds the lock nearly this long.
inline constexpr std::chrono::seconds kStaleDataLock{30};

class DataLock
{
public:
    enum class State
    {
        kHeld,  // this copy holds the lock
        // Another copy held it all the while, or the share failed to make it
        // (a failure that passes): nothing may be written now.
        kBusy,
        // No lock can be had here: the folder cannot be written (a
        // read-only file system, no right to make files in it) or is
        // missing, or a stale lock cannot be removed. Operations go on
        // without it; one line says so, once per data directory (never for
        // a read-only file system, where every write says why it fails).
        kNone,
    };

    // Takes the lock of the data directory (given with or without a trailing
    // '/'), waiting up to wait for a copy that holds it. Within an operation
    // that holds it already (on this thread), it is held at once.
    explicit DataLock(const std::string& dataDirectory, std::chrono::milliseconds wait = kDataLockWait);
    // Releases the lock: removes its file while it is still ours.
    ~DataLock();
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;

    State state() const { return m_state; }
    bool held() const { return m_state == State::kHeld; }
    // Whether an operation may write now: the lock is held, or there is
    // none to be had.
    bool mayWrite() const { return m_state != State::kBusy; }
    // Who held the lock while this one waited (kBusy), in words: "alice on
    // desk-7 (process 4242)"; empty when the share failed all the while.
    const std::string& holder() const { return m_holder; }
    // Why nothing may be written now (kBusy), in words: "the data lock is
    // held by alice on desk-7 (process 4242)", or "the share fails to make
    // the data lock: Input/output error".
    std::string WhyBusy() const;

    // Whether the lock is still this copy's: another copy breaks a lock
    // that made no progress for kStaleDataLock.
    bool StillOurs() const;

    // The file server's clock when the lock was taken (its file's
    // modification time): what the age of other files in the folder is
    // measured against. Nothing when the lock is not held.
    std::optional<timespec> takenAt() const;

private:
    std::string m_folder;  // with a trailing '/'
    State m_state = State::kNone;
    std::string m_content;  // what the lock file holds, while held
    std::string m_holder;
    std::string m_failing;  // the share's failure that kept the lock from us
    std::optional<timespec> m_takenAt;
    const DataLock* m_outer = nullptr;
    bool m_nested = false;    // held by an outer lock of the same operation
    bool m_asFolder = false;  // a folder with a holder file in it
};

// Whether a write may put its new content in place now: no data lock is
// held on this thread, or the innermost one held is still this copy's.
// Writes in storage ask this just before the rename, or the write into the
// file, that makes them.
bool DataLockStillHeld();

}  // namespace storage

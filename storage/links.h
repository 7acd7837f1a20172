#pragma once

// Following symbolic links only where that is safe. A data directory may be
// shared with other users: any of them can put a link in it under a name
// the program reads and writes, pointing at a file of ours that they want
// to read or to have us overwrite. So a link is followed only when it is
// ours, or the system's (root's), and only to a file of ours; everything
// on the way is checked on the very object that is then used, never by
// name a second time.

#include <sys/stat.h>

#include <string>

#include "storage/descriptor.h"

namespace storage {

// Where a path leads.
struct Resolved
{
    // The folder of the path as given, and the path's last part: where
    // files of our own beside it are made (temporary files, kept copies).
    FileDescriptor start;
    std::string startName;
    // The folder that holds what the path leads to, and its name there. The
    // same folder as start when no link was followed.
    FileDescriptor folder;
    std::string name;
    bool throughLink = false;  // a link was followed on the way
    bool exists = false;       // something is there; st describes it (not followed)
    struct stat st {};
};

// Follows the links from the path's last part on; the folders of the path
// itself are taken as they are. Gives 0, or why it stopped: an errno value,
// kForeignLink for a link that belongs to another user, ELOOP for too many
// links. A missing file gives 0 with exists false; a link that leads
// nowhere gives that too (with throughLink set), or ENOENT when a folder on
// its way is missing.
int Resolve(const std::string& path, Resolved& out);

// Resolves the path and opens the regular file it leads to with flags
// (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added). The file opened is the
// one resolved: one that changed meanwhile is resolved again. Gives 0 or
// why not, as Resolve does, and besides: ENOENT for a missing file (out
// tells whether a link led there), EISDIR or EINVAL for anything but a
// regular file, and kForeignTarget for another user's file reached through
// a link. out.st is then the file's status.
int OpenResolved(const std::string& path, int flags, Resolved& out, FileDescriptor& file);

// The status of an open file as its file system has it now. A network file
// system answers a plain stat from what it keeps of an earlier look, which
// may be a second old or more (sshfs: the size and times from before another
// machine replaced the file), and reads stop at the size it keeps; this asks
// the server. On a local disk it is a plain stat. Gives 0 or the error.
int FreshStatus(int fd, struct stat& st);

}  // namespace storage

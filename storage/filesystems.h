#pragma once

// What some file systems do that others do not, found by the type the
// mount table gives them. Network shares mounted through FUSE each keep
// their own rules; the few that matter here are named.

#include <string>

namespace storage {

// The type of the file system that holds the open file or folder, as the
// mount table names it ("ext4", "fuse.sshfs", "fuse.smbnetfs"); empty when
// it cannot be told.
std::string FileSystemType(int fd);

// Whether O_CREAT | O_EXCL makes a file for one client of the share only.
// smbnetfs makes it for each of two machines that ask at once; a folder
// (mkdir) it makes for one.
bool ExclusiveCreateHolds(int fd);

// Whether the file system may be asked for a file's extended attributes.
// smbnetfs answers a listing after seconds, with an error, and its worker
// dies of it: the share fails every call for a while. Its files keep none.
bool AttributesMayBeListed(int fd);

}  // namespace storage

#pragma once

#include <sys/stat.h>

namespace storage {

// Gives the file `to` what `from` has besides its bytes: owner, group, mode,
// POSIX ACL and the other extended attributes, and no extended attribute
// `from` lacks (a folder's default ACL gives a new file one). old is from's
// status. False when any of it cannot be given; to is then only partly
// like from.
bool CopyAttributes(int from, const struct stat& old, int to);

}  // namespace storage

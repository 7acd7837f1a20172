#pragma once

// A write into the file itself, for where no new file can take its place (a
// link's target, a file with other names, a team member's file, a file
// system that refuses the rename): a copy of the old content is kept beside
// the file until the new content is on disk, so that a crash that cuts the
// write short leaves something whole to put back (see recovery.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "storage/links.h"

namespace storage {

// Writes the new content into the file itself (open for reading and
// writing; where tells where it was found), keeping a copy of the old
// content beside the path as given until the new content is on disk. Gives
// 0 or the error; after an error the old content is back in the file, or
// its kept copy stays for the next start to put back.
int WriteInPlace(const Resolved& where, int file, std::span<const std::string_view> pieces);

// The length of the content a whole kept copy holds, or nothing.
std::optional<std::uint64_t> WholeCopyLength(int fd, std::uint64_t fileSize);

// Writes length bytes of the kept copy back into the file, whole, and
// flushes them to disk. Gives 0 or the error.
int PutBack(int copy, std::uint64_t length, int file);

}  // namespace storage

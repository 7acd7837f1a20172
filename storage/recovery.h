#pragma once

// The clear-up after a crash: what a save that was cut short left in the
// data directory.

#include <ctime>

#include <chrono>
#include <optional>
#include <string>

namespace storage {

// How old a file that a copy on another machine made (or one whose name
// does not say) must be before it counts as abandoned: no save takes this
// long.
inline constexpr std::chrono::minutes kAbandonedAfter{60};

// After a crash: removes the temporary files that an interrupted write left
// in directory, and puts back the old content where a write into a file
// was cut short (one line on standard error for each). Only files that a
// dead copy of this machine made are taken at once; another machine's, and
// those whose name does not say, only once they are older than
// kAbandonedAfter by the clock of the file system, whose time now is
// serverNow when it is known (the data lock tells it). A kept copy is put
// back only where its file was not written again since the write it was
// made for; otherwise it only goes. Everything else is left alone: the
// files of a write that a live copy is still working on, kept copies that
// another user made, anything not ours. Runs under the data lock.
void RecoverFromInterruptedWrites(const std::string& directory, std::optional<timespec> serverNow = std::nullopt);

// The clear-up of a start, by the copy that holds the data directory: runs
// RecoverFromInterruptedWrites only while no other copy, here or on another
// machine, writes. A copy that holds the data lock now is alive and
// working: what there is to clear up waits for the next start.
void ClearUpAfterACrash(const std::string& dataDirectory);

}  // namespace storage

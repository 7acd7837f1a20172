#pragma once

// Applying a user's operation to a folder by meaning. When the folder's
// file changed on disk since the list was filled (another copy of the
// program, a sync engine, an editor), the operation is applied to the
// entries as they are on disk now, not to the stale list: the entry the
// user acted on is found again by its bytes. Plain C++: entries are views
// into the bytes of the file read and into the user's text, never copied.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace library {

// What the user did to one entry of the list they saw.
struct EntryChange
{
    enum class Kind { kAdd, kModify, kDelete, kMoveUp };
    Kind kind = Kind::kAdd;
    // The entry acted on, as the list showed it, and its row there (modify,
    // delete, move up).
    std::string_view entry;
    int row = -1;
    // The new text (add, modify).
    std::string_view text;
};

// The row of entries that holds exactly the bytes of entry, the one nearest
// to row when several do; of two equally near, the upper one (a row above
// that was deleted meanwhile moves an entry up, and nothing moves one down
// but a move up of the entry below it). -1 when no row holds it.
int FindEntry(std::span<const std::string_view> entries, std::string_view entry, int row);

// Applies the change to entries, the folder as it is on disk now:
//   add: the text is appended;
//   modify: the row that holds the entry gets the text; when no row holds
//     it any more, the text is appended, so that the user's words are
//     never dropped;
//   delete: the row that holds the entry goes; nothing when none does;
//   move up: the row that holds the entry swaps with the one above it;
//     nothing when none does, or it is the first.
// Gives the row the change acted on: for an add or a modify the row that
// holds the text, for a move up the entry's new row, for a delete the row it
// was removed from; -1 when nothing was done.
int ApplyByMeaning(std::vector<std::string_view>& entries, const EntryChange& change);

// The folder count to store when folders are added: `added` more than the
// larger of the count stored now and the tabs shown before them, so that
// two copies adding a folder at once give two folders, not one index twice.
// Several are added at once where the writes of earlier adds failed.
std::int32_t CountAfterAddingFolder(std::int32_t storedCount, std::int32_t tabsShown, std::int32_t added = 1);

// Appends to entries, in the copy's order, the entries that only a conflict
// copy of the folder's file holds. Entries are counted as a multiset: one
// that the copy holds k times and entries j < k times is appended k - j
// times (its last k - j occurrences in the copy). Nothing is removed: an
// entry the copy lacks was deleted on one side or added on the other, and
// the file keeps it. Merging the same copy twice adds nothing the second
// time. Gives how many were appended.
std::size_t AppendOnlyInCopy(std::vector<std::string_view>& entries, std::span<const std::string_view> copy);

}  // namespace library

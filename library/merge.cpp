/*
 * Applies a user's change to the entries as they are read now. ApplyByMeaning finds the entry
 * acted on again by its bytes through FindEntry, for every kind but add. The same file also
 * computes a folder count that cannot overflow. It merges a conflict copy's entries as a multiset.
 */
#include "library/merge.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace library {

int FindEntry(std::span<const std::string_view> entries, std::string_view entry, int row)
{
    const int count = static_cast<int>(entries.size());
    if (count == 0)
        return -1;
    // Outwards from the old row, the upper side first at each distance. An
    // old row below the last one is nearest to the last.
    const int start = std::clamp(row, 0, count - 1);
    // With entries a,b,a,c,a and row 3, distance 0 tests row 3 (c) and distance 1 finds row 2
    // before row 4, giving 2. A row of 9 starts the search at row 4.
    for (int distance = 0; distance <= std::max(start, count - 1 - start); ++distance) {
        const int above = start - distance;
        const int below = start + distance;
        if (above >= 0 && entries[static_cast<std::size_t>(above)] == entry)
            return above;
        // At distance 0, above and below are the same row, so it is tested only once.
        if (distance > 0 && below < count && entries[static_cast<std::size_t>(below)] == entry)
            return below;
    }
    return -1;
}

int ApplyByMeaning(std::vector<std::string_view>& entries, const EntryChange& change)
{
    using Kind = EntryChange::Kind;
    if (change.kind == Kind::kAdd) {
        entries.push_back(change.text);
        return static_cast<int>(entries.size()) - 1;
    }
    const int row = FindEntry(entries, change.entry, change.row);
    switch (change.kind) {
    case Kind::kModify:
        if (row < 0) {
            entries.push_back(change.text);
            return static_cast<int>(entries.size()) - 1;
        }
        entries[static_cast<std::size_t>(row)] = change.text;
        return row;
    case Kind::kDelete:
        if (row >= 0)
            entries.erase(entries.begin() + row);
        return row;
    case Kind::kMoveUp:
        // Row 0 has nothing above it, and -1 means the entry is gone.
        if (row < 1)
            return -1;
        std::swap(entries[static_cast<std::size_t>(row)], entries[static_cast<std::size_t>(row) - 1]);
        return row - 1;
    case Kind::kAdd:
        break;
    }
    return -1;
}

std::int32_t CountAfterAddingFolder(std::int32_t storedCount, std::int32_t tabsShown, std::int32_t added)
{
    // A negative stored count counts as 0, and room keeps the sum from overflowing. Stored 3, tabs
    // 4 and added 1 give 5; larger INT32_MAX - 1 with added 5 gives INT32_MAX.
    const std::int32_t larger = std::max({storedCount, tabsShown, std::int32_t{0}});
    const std::int32_t room = std::numeric_limits<std::int32_t>::max() - larger;
    return larger + std::clamp(added, std::int32_t{0}, room);
}

std::size_t AppendOnlyInCopy(std::vector<std::string_view>& entries, std::span<const std::string_view> copy)
{
    // How many of each entry the file holds that no entry of the copy has
    // matched yet.
    std::unordered_map<std::string_view, std::size_t> unmatched;
    unmatched.reserve(entries.size());
    for (const std::string_view entry : entries)
        ++unmatched[entry];
    const std::size_t before = entries.size();
    // With entries a,a and a copy a,b,a,a, two a's are matched, b and the third a are appended,
    // and 2 is returned.
    for (const std::string_view entry : copy) {
        const auto it = unmatched.find(entry);
        if (it != unmatched.end() && it->second > 0)
            --it->second;
        else
            entries.push_back(entry);
    }
    return entries.size() - before;
}

}  // namespace library

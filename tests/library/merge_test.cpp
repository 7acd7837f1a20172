// An operation made on a list that another copy changed meanwhile is applied
// to the folder as it is on disk, by the entry's bytes, not its old row.

#include "library/merge.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using library::EntryChange;
using Kind = EntryChange::Kind;
using Entries = std::vector<std::string_view>;

TEST(ApplyByMeaning, ToTheFolderAsItIsNow)
{
    struct Case
    {
        const char* name;
        Entries now;  // the folder on disk, changed by another copy
        EntryChange change;
        Entries after;
        int row;
    };
    const Case cases[] = {
        {"add after another copy's add", {"a", "b", "theirs"}, {Kind::kAdd, {}, -1, "mine"},
         {"a", "b", "theirs", "mine"}, 3},
        {"add to an emptied folder", {}, {Kind::kAdd, {}, -1, "mine"}, {"mine"}, 0},
        {"modify in place", {"a", "b", "c"}, {Kind::kModify, "b", 1, "B"}, {"a", "B", "c"}, 1},
        // A row above was deleted: the entry moved up.
        {"modify after a delete above", {"b", "c"}, {Kind::kModify, "b", 1, "B"}, {"B", "c"}, 0},
        {"modify after a move below", {"a", "c", "b"}, {Kind::kModify, "b", 1, "B"}, {"a", "c", "B"}, 2},
        // The user's words are never dropped.
        {"modify a deleted entry", {"a", "c"}, {Kind::kModify, "b", 1, "B"}, {"a", "c", "B"}, 2},
        {"modify an entry another copy modified", {"a", "b2"}, {Kind::kModify, "b", 1, "B"}, {"a", "b2", "B"}, 2},
        {"modify the empty entry", {"a", "", "c"}, {Kind::kModify, "", 1, "B"}, {"a", "B", "c"}, 1},
        // Of equal entries, the one nearest the old row; of two as near, the
        // upper one.
        {"modify the nearest of equals", {"x", "a", "x", "b", "c", "x"}, {Kind::kModify, "x", 4, "X"},
         {"x", "a", "x", "b", "c", "X"}, 5},
        {"modify the upper of two as near", {"x", "a", "x", "b", "x"}, {Kind::kModify, "x", 3, "X"},
         {"x", "a", "X", "b", "x"}, 2},
        {"old row past the end", {"x", "a", "x"}, {Kind::kModify, "x", 9, "X"}, {"x", "a", "X"}, 2},
        {"delete", {"a", "b", "c"}, {Kind::kDelete, "b", 1, {}}, {"a", "c"}, 1},
        {"delete after an add", {"a", "b", "c", "theirs"}, {Kind::kDelete, "c", 2, {}}, {"a", "b", "theirs"}, 2},
        {"delete a deleted entry", {"a", "c"}, {Kind::kDelete, "b", 1, {}}, {"a", "c"}, -1},
        {"delete one of equals", {"a", "a", "a"}, {Kind::kDelete, "a", 2, {}}, {"a", "a"}, 2},
        {"move up", {"a", "b", "c"}, {Kind::kMoveUp, "c", 2, {}}, {"a", "c", "b"}, 1},
        {"move up after a delete above", {"b", "c"}, {Kind::kMoveUp, "c", 2, {}}, {"c", "b"}, 0},
        {"move up what is first now", {"c", "a"}, {Kind::kMoveUp, "c", 2, {}}, {"c", "a"}, -1},
        {"move up a deleted entry", {"a", "b"}, {Kind::kMoveUp, "c", 2, {}}, {"a", "b"}, -1},
    };
    for (const Case& c : cases) {
        Entries entries = c.now;
        EXPECT_EQ(library::ApplyByMeaning(entries, c.change), c.row) << c.name;
        EXPECT_EQ(entries, c.after) << c.name;
    }
}

// The views stay views: into the file's bytes and into the user's text.
TEST(ApplyByMeaning, KeepsViewsIntoTheirBytes)
{
    const std::string file = "ab";
    const std::string typed = "new";
    Entries entries{std::string_view(file).substr(0, 1), std::string_view(file).substr(1)};
    library::ApplyByMeaning(entries, {Kind::kModify, "b", 1, typed});
    library::ApplyByMeaning(entries, {Kind::kMoveUp, typed, 1, {}});
    EXPECT_EQ(entries[0].data(), typed.data());
    EXPECT_EQ(entries[1].data(), file.data());
}

TEST(CountAfterAddingFolder, OneMoreThanTheLarger)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const struct
    {
        std::int32_t stored, shown, after;
        std::int32_t added = 1;
    } cases[] = {
        {3, 3, 4},
        {5, 3, 6},  // another copy added two folders
        {2, 4, 5},  // the stored count is behind the tabs
        {-7, 0, 1}, {0, 0, 1},
        {kMax, 3, kMax},  // no count past the largest
        // Adds whose writes failed go with the next one; with none left,
        // the larger count is written again.
        {5, 3, 8, 3}, {3, 4, 4, 0}, {kMax - 1, 3, kMax, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library::CountAfterAddingFolder(c.stored, c.shown, c.added), c.after)
            << c.stored << " " << c.shown << " " << c.added;
}

TEST(AppendOnlyInCopy, WhatOnlyTheCopyHoldsAtTheEnd)
{
    struct Case
    {
        const char* name;
        Entries file;
        Entries copy;
        Entries after;
    };
    const Case cases[] = {
        {"an entry added on the other side", {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"in the copy's order", {"b"}, {"x", "b", "y"}, {"b", "x", "y"}},
        {"nothing is removed", {"a", "b", "c"}, {"a"}, {"a", "b", "c"}},
        {"order alone differs", {"a", "b"}, {"b", "a"}, {"a", "b"}},
        {"a modified entry comes as its new text", {"a", "b"}, {"a", "B"}, {"a", "b", "B"}},
        // Counted as a multiset: k in the copy, j < k in the file, k - j added.
        {"repeats", {"a"}, {"a", "a", "a"}, {"a", "a", "a"}},
        {"repeats among others", {"a", "x", "a"}, {"a", "y", "a", "a", "z", "a"}, {"a", "x", "a", "y", "a", "z", "a"}},
        {"empty entries count too", {""}, {"", ""}, {"", ""}},
        {"empty copy", {"a"}, {}, {"a"}},
        {"empty file", {}, {"a", "a"}, {"a", "a"}},
    };
    for (const Case& c : cases) {
        Entries entries = c.file;
        EXPECT_EQ(library::AppendOnlyInCopy(entries, c.copy), c.after.size() - c.file.size()) << c.name;
        EXPECT_EQ(entries, c.after) << c.name;
        // Merging the same copy again adds nothing.
        EXPECT_EQ(library::AppendOnlyInCopy(entries, c.copy), 0u) << c.name;
        EXPECT_EQ(entries, c.after) << c.name;
    }
}

}  // namespace

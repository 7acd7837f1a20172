#include "library/shownfolder.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "storage/conflicts.h"
#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "ui/entrylist.h"

namespace library {

namespace {

// Whether a write whose result was false still put the new content in
// place (only its flush failed): its stamp tells.
bool InPlace(const storage::FileStamp& stamp)
{
    return stamp.state == storage::FileStamp::State::kPresent;
}

bool Present(const storage::FileStamp& stamp)
{
    return stamp.state == storage::FileStamp::State::kPresent;
}

bool Missing(const storage::FileStamp& stamp)
{
    return stamp.state == storage::FileStamp::State::kMissing;
}

// How long a file that was there a moment ago may be missing before it
// counts as gone: some shares replace a file by first renaming the old one
// away.
constexpr int kLooks = 10;
constexpr auto kBetweenLooks = std::chrono::milliseconds(100);

// How many times in a row a save whose file the share fails to read is
// tried again by itself.
constexpr int kMostReadRetries = 10;

// The folder's file as it is now, looked at again for a moment when it was
// there before and is missing now.
storage::FolderFile ReadSettled(int folder, const storage::FileStamp& before)
{
    storage::FolderFile file = storage::ReadEntryFile(folder);
    for (int look = 0; look < kLooks && Present(before) && Missing(file.stamp); ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        file = storage::ReadEntryFile(folder);
    }
    return file;
}

}  // namespace

// A change of the user's, with its own copy of the bytes it names: the rows
// it was made on change meanwhile. The new text is shared with the list,
// which shows an added entry as a view into it.
struct ShownFolder::Queued
{
    EntryChange::Kind kind;
    std::string entry;
    int row;
    std::shared_ptr<const std::string> text;

    EntryChange View() const { return {kind, entry, row, text ? std::string_view(*text) : std::string_view()}; }
};

// A folder as it is on disk with the queued changes applied: rows that are
// views into bytes that block keeps alive.
struct ShownFolder::Merged
{
    std::shared_ptr<const void> block;
    std::vector<std::string_view> rows;
    // Where the last queued change acted (ApplyByMeaning), or -1.
    int acted = -1;
};

ShownFolder::ShownFolder(ui::EntryList& list)
    : m_list(list)
    , m_waits([this] { RetryPending(); })
{
}

ShownFolder::~ShownFolder() = default;

void ShownFolder::Show(int folder)
{
    // The list may hold the rows of a folder whose save failed: a last
    // chance for them before they go.
    WritePending();
    m_list.ClearRows();
    storage::FolderFile file;
    {
        // Read while no other copy writes: one that writes into the file
        // itself would be seen half-way. The list shows something all the
        // same when another copy holds the lock long.
        const storage::DataLock lock(storage::DataPath());
        file = storage::ReadEntryFile(folder);
    }
    m_folder = folder;
    m_stamp = file.stamp;
    m_queue.clear();
    m_rewriteOwed = false;
    m_goneSelection.reset();
    const auto left = m_leftBehind.find(folder);
    if (left == m_leftBehind.end()) {
        m_list.AppendRows(std::move(file.bytes), std::move(file.entries));
        return;
    }
    // Changes to this folder still wait for the lock: the list shows them,
    // and they go to its file as it is once they can be written.
    m_queue = std::move(left->second);
    m_leftBehind.erase(left);
    m_stamp = storage::FileStamp{};
    Merged merged = Merge(std::move(file));
    m_list.AppendRows(std::move(merged.block), std::move(merged.rows));
}

void ShownFolder::Change(const EntryChange& change)
{
    m_queue.push_back({change.kind, std::string(change.entry), change.row,
                       std::make_shared<const std::string>(change.text)});
    // The queue empties once the change is written.
    const Queued last = m_queue.back();
    Save(&last, true);
}

void ShownFolder::Rewrite()
{
    Save(nullptr, true);
}

std::optional<ShownFolder::ListEntry> ShownFolder::TakeGoneSelection()
{
    return std::exchange(m_goneSelection, std::nullopt);
}

void ShownFolder::Save(const Queued* last, bool show)
{
    if (m_folder < 0)
        return;
    std::optional<Merged> merged;
    {
        // From the check until the new content is in place, no other copy
        // writes.
        const storage::DataLock lock(storage::DataPath(), m_waits.Wait());
        const std::string path = storage::EntryFilePath(m_folder);
        if (!lock.mayWrite()) {
            KeepOnList(last);
            m_waits.Waiting(lock, path);
            return;
        }
        std::optional<storage::FileToSave> file(std::in_place, path);
        if (!file->ChangedSince(m_stamp)) {
            // The file is what the list shows, but for what is queued: the
            // change goes to the rows as shown, by their place, and they go
            // to the file as they are, without a decode.
            std::vector<std::string_view> rows(m_list.Rows());
            const std::size_t before = rows.size();
            const int acted = last ? ApplyByMeaning(rows, last->View()) : -1;
            const bool written = Write(*file, rows);
            if (last)
                ShowEdit(*last, rows, acted, before);
            if (!written && TakenOver(lock))
                m_waits.Waiting(lock, path);
            return;
        }
        // Someone else wrote the file, or it could not be read before: the
        // changes go to it as it is now, by their meaning. One that cannot
        // be read is not written over; the read said why, and the changes
        // stay queued.
        storage::FolderFile now = storage::ReadFolderFile(*file);
        for (int look = 0; look < kLooks && Present(m_stamp) && Missing(now.stamp); ++look) {
            std::this_thread::sleep_for(kBetweenLooks);
            file.emplace(path);
            now = storage::ReadFolderFile(*file);
        }
        if (now.unreadable) {
            KeepOnList(last);
            // A share that fails for a moment is asked again soon, for a
            // while; a lasting fault waits for the next operation.
            if (storage::FailsForAMoment(now.error) && ++m_failedReads < kMostReadRetries)
                m_waits.Waiting(path, "it cannot be read now");
            return;
        }
        m_failedReads = 0;
        const bool write = Pending();
        m_stamp = now.stamp;
        merged = Merge(std::move(now));
        if (write && !Write(*file, merged->rows) && TakenOver(lock))
            m_waits.Waiting(lock, path);
    }
    if (show)
        Show(std::move(*merged), last);
}

void ShownFolder::ShowEdit(const Queued& last, const std::vector<std::string_view>& rows, int acted,
                           std::size_t before)
{
    switch (last.kind) {
    case EntryChange::Kind::kAdd:
        m_list.AppendRows(last.text, {rows.back()});
        break;
    case EntryChange::Kind::kModify:
        // A picked entry that another writer took away gets the text as a
        // new entry, as the file does.
        if (rows.size() > before)
            m_list.AppendRows(last.text, {rows.back()});
        else
            m_list.SetRowText(acted, rows[static_cast<std::size_t>(acted)]);
        m_list.SelectRow(acted);
        break;
    case EntryChange::Kind::kDelete:
        if (acted >= 0)
            m_list.DeleteRow(acted);
        break;
    case EntryChange::Kind::kMoveUp:
        if (acted >= 0)
            m_list.SwapRows(acted, acted + 1);
        break;
    }
}

void ShownFolder::KeepOnList(const Queued* last)
{
    if (!last)
        return;
    std::vector<std::string_view> rows(m_list.Rows());
    const std::size_t before = rows.size();
    const int acted = ApplyByMeaning(rows, last->View());
    ShowEdit(*last, rows, acted, before);
}

ShownFolder::Merged ShownFolder::Merge(storage::FolderFile file,
                                       std::vector<std::shared_ptr<const char[]>> alsoKeep) const
{
    // What the merged rows are views into: the file's bytes, and the
    // changes' own copies.
    struct Bytes
    {
        std::shared_ptr<const char[]> file;
        std::vector<std::shared_ptr<const char[]>> alsoKeep;
        std::vector<Queued> changes;
    };
    auto bytes = std::make_shared<Bytes>(Bytes{std::move(file.bytes), std::move(alsoKeep), m_queue});
    Merged merged;
    merged.rows = std::move(file.entries);
    for (const Queued& change : bytes->changes)
        merged.acted = ApplyByMeaning(merged.rows, change.View());
    merged.block = std::move(bytes);
    return merged;
}

bool ShownFolder::Write(storage::FileToSave& file, const std::vector<std::string_view>& rows)
{
    storage::FileStamp stamp;
    const bool written = storage::WriteEntries(file, rows, &stamp);
    if (written || InPlace(stamp)) {
        // The changes are in the file; one whose flush failed is written
        // again.
        m_stamp = stamp;
        m_queue.clear();
        m_rewriteOwed = !written;
    }
    return written;
}

void ShownFolder::Show(Merged merged, const Queued* last)
{
    // The selection, and the row of a right press whose menu is open, stay
    // on their entries: found by their bytes, nearest to where they were.
    const int selected = m_list.SelectedRow();
    const int pressed = m_list.PressedRow();
    int select = selected >= 0 ? FindEntry(merged.rows, m_list.RowText(selected), selected) : -1;
    const int pressedNow = pressed >= 0 ? FindEntry(merged.rows, m_list.RowText(pressed), pressed) : -1;
    if (last) {
        // A modified entry is selected where it is now.
        if (last->kind == EntryChange::Kind::kModify && merged.acted >= 0)
            select = merged.acted;
        // A move up leaves the selection on the row the entry moved from;
        // on the entry when it is the first, nowhere when it is gone.
        if (last->kind == EntryChange::Kind::kMoveUp && selected >= 0)
            select = merged.acted >= 0 ? merged.acted + 1 : FindEntry(merged.rows, last->entry, last->row);
        // A deleted entry leaves no row selected.
        if (last->kind == EntryChange::Kind::kDelete)
            select = -1;
    }
    std::optional<ListEntry> gone;
    if (selected >= 0 && select < 0 && !(last && last->kind == EntryChange::Kind::kDelete))
        gone = ListEntry{std::string(m_list.RowText(selected)), selected};
    m_list.ReplaceRows(std::move(merged.block), std::move(merged.rows), select, pressedNow);
    if (gone)
        m_goneSelection = std::move(gone);
}

void ShownFolder::WritePending()
{
    if (!Pending())
        return;
    Save(nullptr, false);
    // Changes that wait for the lock stay until they are written; whatever
    // else came of it, the rows leave the list now.
    if (m_waits.Active() && !m_queue.empty()) {
        std::vector<Queued>& left = m_leftBehind[m_folder];
        left.insert(left.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    }
    m_queue.clear();
    m_rewriteOwed = false;
}

void ShownFolder::WriteLeftBehind()
{
    for (auto it = m_leftBehind.begin(); it != m_leftBehind.end();) {
        const storage::DataLock lock(storage::DataPath(), m_waits.Wait());
        storage::FileToSave file(storage::EntryFilePath(it->first));
        if (!lock.mayWrite()) {
            m_waits.Waiting(lock, file.path());
            return;
        }
        storage::FolderFile now = storage::ReadFolderFile(file);
        if (!now.unreadable) {
            for (const Queued& change : it->second)
                ApplyByMeaning(now.entries, change.View());
            if (!storage::WriteEntries(file, now.entries) && TakenOver(lock)) {
                m_waits.Waiting(lock, file.path());
                return;
            }
        }
        // Written, or lost to a fault that the read or the write said.
        it = m_leftBehind.erase(it);
    }
}

void ShownFolder::RetryPending()
{
    WriteLeftBehind();
    if (Pending())
        Save(nullptr, true);
}

void ShownFolder::WriteAllPending()
{
    m_waits.Stop();
    if (!Pending() && m_leftBehind.empty())
        return;
    const storage::DataLock lock(storage::DataPath(), LastWait());
    if (!lock.mayWrite()) {
        std::fprintf(stderr, "tovrimo: cannot write what is pending before the end: %s\n", lock.WhyBusy().c_str());
    } else {
        WriteLeftBehind();
        WritePending();
    }
    m_queue.clear();
    m_rewriteOwed = false;
    m_leftBehind.clear();
}

void ShownFolder::ShowChangesOnDisk()
{
    if (m_folder < 0)
        return;
    const std::string path = storage::EntryFilePath(m_folder);
    if (!storage::ChangedSince(path, m_stamp))
        return;
    if (const int error = storage::CheckReadable(path); error != 0 && !storage::IsMissing(error))
        return;
    std::optional<Merged> merged;
    {
        // Read while no other copy writes; one that holds the lock long is
        // followed at the next look.
        const storage::DataLock lock(storage::DataPath());
        if (!lock.mayWrite())
            return;
        storage::FolderFile file = ReadSettled(m_folder, m_stamp);
        if (file.unreadable)
            return;
        m_stamp = file.stamp;
        merged = Merge(std::move(file));
    }
    Show(std::move(*merged), nullptr);
}

void ShownFolder::MergeConflictCopies()
{
    if (storage::DataPath().empty())
        return;
    for (const std::int32_t folder : storage::FoldersWithConflictCopies(storage::DataPath()))
        MergeConflictCopiesOf(folder);
}

void ShownFolder::MergeConflictCopiesOf(std::int32_t folder)
{
    struct Copy
    {
        std::string path;
        storage::FolderFile file;
    };
    std::optional<Merged> merged;
    {
        const storage::DataLock lock(storage::DataPath());
        if (!lock.mayWrite())
            return;  // the next look merges them
        // The folder's file as it is now; one that cannot be read keeps its
        // copies until it can. A sync engine files a conflict away by
        // renaming the file to the copy's name and then puts the version it
        // keeps in place: a copy without its file is the engine half-way,
        // and the rename that ends it brings the next look.
        storage::FileToSave target(storage::EntryFilePath(folder));
        storage::FolderFile file = storage::ReadFolderFile(target);
        if (file.unreadable || Missing(file.stamp))
            return;
        std::vector<Copy> copies;
        std::size_t added = 0;
        for (std::string& path : storage::FindConflictCopies(storage::DataPath(), folder)) {
            storage::FolderFile copy = storage::ReadFolderFile(path);
            // A copy that cannot be read stays; the read said why.
            if (copy.unreadable)
                continue;
            added += AppendOnlyInCopy(file.entries, copy.entries);
            copies.push_back({std::move(path), std::move(copy)});
        }
        bool safe = true;
        if (folder == m_folder) {
            // The shown folder gets the queued changes too, and the list
            // shows the result.
            const bool write = added > 0 || Pending();
            std::vector<std::shared_ptr<const char[]>> keep;
            for (const Copy& copy : copies)
                keep.push_back(copy.file.bytes);
            m_stamp = file.stamp;
            merged = Merge(std::move(file), std::move(keep));
            if (write)
                safe = Write(target, merged->rows);
        } else if (added > 0) {
            safe = storage::WriteEntries(target, file.entries);
        }
        // Only once their entries are safely in the folder's file.
        if (safe) {
            for (Copy& copy : copies)
                storage::RemoveConflictCopy(copy.path, copy.file.stamp);
        }
    }
    if (merged)
        Show(std::move(*merged), nullptr);
}

}  // namespace library

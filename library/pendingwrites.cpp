#include "library/pendingwrites.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "library/program.h"
#include "storage/conflicts.h"
#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/files.h"
#include "storage/numbers.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"

namespace library {

namespace {

bool SameKey(const SettingKey& a, const SettingKey& b)
{
    return a.kind == b.kind && (a.kind != SettingKey::Kind::FolderName || a.folder == b.folder);
}

// Whether a write whose result was false still put the new content in
// place (only its flush failed): its stamp tells.
bool InPlace(const storage::FileStamp& stamp)
{
    return stamp.state == storage::FileStamp::State::kPresent;
}

// How often what waits for the data lock is tried again, and how long each
// try waits: short, since the window waits with it.
constexpr auto kRetryEvery = std::chrono::seconds(1);
constexpr auto kRetryWait = std::chrono::milliseconds(200);
// At the end of the program what is pending waits for the lock until any
// lock held meanwhile has either gone or gone stale and been broken.
constexpr auto kLastWait = std::chrono::duration_cast<std::chrono::milliseconds>(storage::kStaleDataLock) +
                           std::chrono::seconds(5);

// Whether a write that failed under the lock failed because another copy
// took the lock over meanwhile, which only waiting mends.
bool TakenOver(const storage::DataLock& lock)
{
    return lock.held() && !lock.StillOurs();
}

// The folder's file as it is now. A file that was there a moment ago and is
// missing may only be on its way: some shares replace a file by first
// renaming the old one away. It is looked at again for a moment before it
// counts as gone.
storage::FolderFile ReadSettled(int folder, const storage::FileStamp& before)
{
    storage::FolderFile file = storage::ReadEntryFile(folder);
    for (int look = 0; look < 10 && before.state == storage::FileStamp::State::kPresent &&
                       file.stamp.state == storage::FileStamp::State::kMissing;
         ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        file = storage::ReadEntryFile(folder);
    }
    return file;
}

}  // namespace

// A change of the user's, with its own copy of the bytes it names: the rows
// it was made on change meanwhile.
struct PendingWrites::Queued
{
    EntryChange::Kind kind;
    std::string entry;
    int row;
    std::string text;

    EntryChange View() const { return {kind, entry, row, text}; }
};

// A folder as it is on disk with the queued changes applied: rows that are
// views into bytes that block keeps alive.
struct PendingWrites::Merged
{
    std::shared_ptr<const void> block;
    std::vector<std::string_view> rows;
    // Where the last queued change acted (ApplyByMeaning), or -1.
    int acted = -1;
};

PendingWrites::PendingWrites(ui::MainWindow& window)
    : m_window(window)
{
    m_retry.setInterval(kRetryEvery);
    QObject::connect(&m_retry, &QTimer::timeout, &m_retry, [this] { RetryPending(); });
}

PendingWrites::~PendingWrites() = default;

void PendingWrites::FolderShown(int folder, const storage::FolderFile& file)
{
    m_shownFolder = folder;
    m_shownUnreadable = file.unreadable;
    m_stamp = file.stamp;
    m_queue.clear();
    m_rewriteOwed = false;
    m_goneSelection.reset();
    if (const auto left = m_leftBehind.find(folder); left != m_leftBehind.end()) {
        // Changes to this folder still wait for the lock: they go to its
        // file as it is when they are written, and the list shows them then.
        m_queue = std::move(left->second);
        m_leftBehind.erase(left);
        m_stamp = storage::FileStamp{};
    }
}

std::optional<PendingWrites::ListEntry> PendingWrites::TakeGoneSelection()
{
    return std::exchange(m_goneSelection, std::nullopt);
}

void PendingWrites::SettingsShown(const storage::FileStamp& stamp)
{
    m_settingsStamp = stamp;
}

void PendingWrites::SaveFolder(const EntryChange* change)
{
    if (change)
        m_queue.push_back({change->kind, std::string(change->entry), change->row, std::string(change->text)});
    Save(true, change);
}

void PendingWrites::Save(bool show, const EntryChange* last)
{
    if (m_shownFolder < 0)
        return;
    std::optional<Merged> merged;
    {
        // From the check until the new content is in place, no other copy
        // writes.
        const storage::DataLock lock(storage::DataPath(), m_saidWaiting ? kRetryWait : storage::kDataLockWait);
        const std::string path = storage::EntryFilePath(m_shownFolder);
        if (!lock.mayWrite()) {
            WaitForLock(lock, path);
            return;
        }
        if (!m_shownUnreadable && !storage::ChangedSince(path, m_stamp)) {
            // The file is what the list was filled from: the rows go to it
            // as they are, without a copy or a decode.
            if (!WriteShown(m_window.entryList().Rows()) && TakenOver(lock))
                WaitForLock(lock, path);
            return;
        }
        // Someone else wrote the file, or it could not be read before: the
        // changes go to it as it is now. One that cannot be read is not
        // written over; the read said why, and the changes stay queued.
        storage::FolderFile file = ReadSettled(m_shownFolder, m_stamp);
        if (file.unreadable)
            return;
        const bool write = FolderPending();
        m_stamp = file.stamp;
        m_shownUnreadable = false;
        merged = Merge(std::move(file));
        if (write && !WriteShown(merged->rows) && TakenOver(lock))
            WaitForLock(lock, path);
    }
    if (show)
        Show(std::move(*merged), last);
}

PendingWrites::Merged PendingWrites::Merge(storage::FolderFile file,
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

bool PendingWrites::WriteShown(const std::vector<std::string_view>& rows)
{
    storage::FileStamp stamp;
    const bool written = storage::WriteEntryFile(m_shownFolder, rows, &stamp);
    if (written || InPlace(stamp)) {
        // The changes are in the file; one whose flush failed is written
        // again.
        m_stamp = stamp;
        m_queue.clear();
        m_rewriteOwed = !written;
    }
    return written;
}

void PendingWrites::Show(Merged merged, const EntryChange* last)
{
    ui::EntryList& list = m_window.entryList();
    // The selection, and the row of a right press whose menu is open, stay
    // on their entries: found by their bytes, nearest to where they were.
    const int selected = list.SelectedRow();
    const int pressed = list.PressedRow();
    int select = selected >= 0 ? FindEntry(merged.rows, list.RowText(selected), selected) : -1;
    const int pressedNow = pressed >= 0 ? FindEntry(merged.rows, list.RowText(pressed), pressed) : -1;
    if (last && selected >= 0) {
        if (last->kind == EntryChange::Kind::kModify && merged.acted >= 0)
            select = merged.acted;
        // A move up leaves the selection on the row the entry moved from;
        // on the entry when it is the first, nowhere when it is gone.
        if (last->kind == EntryChange::Kind::kMoveUp)
            select = merged.acted >= 0 ? merged.acted + 1 : FindEntry(merged.rows, last->entry, last->row);
    }
    std::optional<ListEntry> gone;
    if (selected >= 0 && select < 0)
        gone = ListEntry{std::string(list.RowText(selected)), selected};
    list.ReplaceRows(std::move(merged.block), std::move(merged.rows), select, pressedNow);
    if (gone)
        m_goneSelection = std::move(gone);
}

void PendingWrites::WritePendingFolder()
{
    if (!FolderPending())
        return;
    Save(false, nullptr);
    // Changes that wait for the lock stay until they are written; whatever
    // else came of it, the rows leave the list now.
    if (m_retry.isActive() && !m_queue.empty()) {
        std::vector<Queued>& left = m_leftBehind[m_shownFolder];
        left.insert(left.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    }
    m_queue.clear();
    m_rewriteOwed = false;
}

void PendingWrites::WriteLeftBehind()
{
    for (auto it = m_leftBehind.begin(); it != m_leftBehind.end();) {
        const storage::DataLock lock(storage::DataPath(), m_saidWaiting ? kRetryWait : storage::kDataLockWait);
        const std::string path = storage::EntryFilePath(it->first);
        if (!lock.mayWrite()) {
            WaitForLock(lock, path);
            return;
        }
        storage::FolderFile file = storage::ReadEntryFile(it->first);
        bool written = false;
        if (!file.unreadable) {
            for (const Queued& change : it->second)
                ApplyByMeaning(file.entries, change.View());
            written = storage::WriteEntryFile(it->first, file.entries);
            if (!written && TakenOver(lock)) {
                WaitForLock(lock, path);
                return;
            }
        }
        // Written, or lost to a fault that the read or the write said.
        it = m_leftBehind.erase(it);
    }
}

void PendingWrites::SaveSettings(std::initializer_list<SettingKey> keys)
{
    for (const SettingKey& key : keys) {
        const auto pending = std::find_if(m_pendingKeys.begin(), m_pendingKeys.end(),
                                          [&key](const SettingKey& k) { return SameKey(k, key); });
        if (pending == m_pendingKeys.end())
            m_pendingKeys.push_back(key);
        else
            *pending = key;
    }
    const storage::DataLock lock(storage::DataPath(), m_saidWaiting ? kRetryWait : storage::kDataLockWait);
    if (!lock.mayWrite()) {
        WaitForLock(lock, storage::SettingsPath());
        return;
    }
    CatchUpWithSettings();
    WritePendingKeys();
    if (!m_pendingKeys.empty() && TakenOver(lock))
        WaitForLock(lock, storage::SettingsPath());
}

void PendingWrites::FolderAdded()
{
    ++m_pendingAdds;
    SaveSettings({{SettingKey::Kind::FolderCount}});
}

void PendingWrites::WriteAllPending()
{
    m_retry.stop();
    if (!FolderPending() && m_pendingKeys.empty() && m_leftBehind.empty())
        return;
    // The last chance: a lock another copy holds is waited for until it is
    // released or stale.
    const storage::DataLock lock(storage::DataPath(), kLastWait);
    if (!lock.mayWrite()) {
        std::fprintf(stderr, "tovrimo: cannot write what is pending before the end: the data lock is held by %s\n",
                     lock.holder().c_str());
    } else {
        WriteLeftBehind();
        WritePendingFolder();
        WritePendingKeys();
    }
    m_queue.clear();
    m_rewriteOwed = false;
    m_leftBehind.clear();
}

void PendingWrites::WaitForLock(const storage::DataLock& lock, const std::string& path)
{
    if (!m_saidWaiting) {
        const std::string who = lock.state() == storage::DataLock::State::kBusy
                                    ? "the data lock is held by " + lock.holder()
                                    : std::string("another copy took the data lock over");
        std::fprintf(stderr, "tovrimo: cannot write %s yet: %s; the change waits and is tried again\n", path.c_str(),
                     who.c_str());
        m_saidWaiting = true;
    }
    m_retry.start();
}

void PendingWrites::RetryPending()
{
    // Each try that meets the lock held again starts the timer anew.
    m_retry.stop();
    WriteLeftBehind();
    if (FolderPending())
        Save(true, nullptr);
    if (!m_pendingKeys.empty())
        SaveSettings({});
    // Written, or failed for another reason, which the next operation
    // tries again as always.
    if (!m_retry.isActive())
        m_saidWaiting = false;
}

bool PendingWrites::WriteKey(const SettingKey& key)
{
    ui::FolderTabs& tabs = m_window.folderTabs();
    storage::FileStamp stamp;
    bool written = false;
    switch (key.kind) {
    case SettingKey::Kind::FolderCount: {
        // Counted on the file as it is now: folders another copy added
        // meanwhile keep their indexes, and ours come after them.
        const std::int32_t before = tabs.TabCount() - m_pendingAdds;
        std::int32_t count = 0;
        written = storage::WriteSettingFrom(
            storage::kFolderCountKey,
            [&](std::string_view stored) {
                count = CountAfterAddingFolder(storage::TextToInteger(stored), before, m_pendingAdds);
                return storage::IntegerToText(count);
            },
            &stamp);
        if (written || InPlace(stamp)) {
            m_pendingAdds = 0;
            AppendTabsFor(count, 0);
        }
        break;
    }
    case SettingKey::Kind::FolderName:
        written = storage::WriteSetting(storage::FolderNameKey(key.folder), tabs.TabName(key.folder), &stamp);
        break;
    case SettingKey::Kind::WindowWidth:
        written = storage::WriteSettingNumber(storage::kWindowWidthKey, key.size, &stamp);
        break;
    case SettingKey::Kind::WindowHeight:
        written = storage::WriteSettingNumber(storage::kWindowHeightKey, key.size, &stamp);
        break;
    }
    if (written || InPlace(stamp))
        m_settingsStamp = stamp;
    return written;
}

void PendingWrites::WritePendingKeys()
{
    const auto failed = std::find_if(m_pendingKeys.begin(), m_pendingKeys.end(),
                                     [this](const SettingKey& key) { return !WriteKey(key); });
    m_pendingKeys.erase(m_pendingKeys.begin(), failed);
}

bool PendingWrites::NamePending(int folder) const
{
    return std::any_of(m_pendingKeys.begin(), m_pendingKeys.end(), [folder](const SettingKey& key) {
        return key.kind == SettingKey::Kind::FolderName && key.folder == folder;
    });
}

void PendingWrites::AppendTabsFor(std::int32_t count, std::int32_t ours)
{
    ui::FolderTabs& tabs = m_window.folderTabs();
    const std::int32_t wanted = FoldersToRestore(count) + ours;
    if (tabs.TabCount() >= wanted)
        return;
    std::vector<std::string> keys;
    for (std::int32_t i = tabs.TabCount(); i < wanted; ++i)
        keys.push_back(storage::FolderNameKey(i));
    for (std::string& name : storage::ReadSettings(keys))
        tabs.AppendTab(std::move(name));
}

void PendingWrites::ShowSettingsChanges()
{
    const std::string& path = storage::SettingsPath();
    if (path.empty() || !storage::ChangedSince(path, m_settingsStamp))
        return;
    // Read while no other copy writes; one that holds the lock long is
    // followed at the next look.
    const storage::DataLock lock(storage::DataPath());
    if (lock.mayWrite())
        CatchUpWithSettings();
}

void PendingWrites::CatchUpWithSettings()
{
    const std::string& path = storage::SettingsPath();
    if (path.empty() || !storage::ChangedSince(path, m_settingsStamp))
        return;
    // A file that is gone tells nothing to follow; one that cannot be read
    // is for the next write to report.
    if (const int error = storage::CheckReadable(path); error != 0) {
        if (storage::IsMissing(error))
            m_settingsStamp = storage::MissingFileStamp();
        return;
    }
    ui::FolderTabs& tabs = m_window.folderTabs();
    const int shown = tabs.TabCount();
    std::vector<std::string> keys{std::string(storage::kFolderCountKey)};
    for (int i = 0; i < shown; ++i)
        keys.push_back(storage::FolderNameKey(i));
    storage::FileStamp stamp;
    const std::vector<std::string> values = storage::ReadSettings(keys, &stamp);
    if (stamp.state == storage::FileStamp::State::kUnknown)
        return;
    m_settingsStamp = stamp;
    for (int i = 0; i < shown; ++i) {
        const std::string& name = values[static_cast<std::size_t>(i) + 1];
        if (!NamePending(i) && tabs.TabName(i) != name)
            tabs.SetTabName(i, name);
    }
    // Folders another copy added come before ours that are not counted yet.
    const std::int32_t stored = storage::TextToInteger(values.front());
    if (stored > shown - m_pendingAdds)
        AppendTabsFor(stored, m_pendingAdds);
}

void PendingWrites::ShowFolderChanges()
{
    if (m_shownFolder < 0)
        return;
    const std::string path = storage::EntryFilePath(m_shownFolder);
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
        storage::FolderFile file = ReadSettled(m_shownFolder, m_stamp);
        if (file.unreadable)
            return;
        m_stamp = file.stamp;
        m_shownUnreadable = false;
        merged = Merge(std::move(file));
    }
    Show(std::move(*merged), nullptr);
}

void PendingWrites::MergeConflictCopies()
{
    if (storage::DataPath().empty())
        return;
    for (const std::int32_t folder : storage::FoldersWithConflictCopies(storage::DataPath()))
        MergeConflictCopiesOf(folder);
}

void PendingWrites::MergeConflictCopiesOf(std::int32_t folder)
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
        storage::FolderFile file = storage::ReadEntryFile(folder);
        if (file.unreadable || file.stamp.state == storage::FileStamp::State::kMissing)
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
        if (folder == m_shownFolder) {
            // The shown folder gets the queued changes too, and the list
            // shows the result.
            const bool write = added > 0 || FolderPending();
            std::vector<std::shared_ptr<const char[]>> keep;
            for (const Copy& copy : copies)
                keep.push_back(copy.file.bytes);
            m_stamp = file.stamp;
            m_shownUnreadable = false;
            merged = Merge(std::move(file), std::move(keep));
            if (write)
                safe = WriteShown(merged->rows);
        } else if (added > 0) {
            safe = storage::WriteEntryFile(folder, file.entries);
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

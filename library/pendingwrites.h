#pragma once

#include <QTimer>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/merge.h"
#include "storage/stamp.h"

namespace storage {
class DataLock;
struct FolderFile;
}

namespace ui {
class MainWindow;
}

namespace library {

// A key of the settings file that the program writes. The folder count and
// names are read from the controls at the moment they are written; the
// window's size is the one of the change that stores it (`size`), so that a
// write left pending stores that size later, not one the window took since
// without a change to be stored, or one read from a window that has gone.
struct SettingKey
{
    enum class Kind
    {
        FolderCount,   // the number of tabs
        FolderName,    // the title of tab `folder`
        WindowWidth,   // the main window's outer width
        WindowHeight,  // and height
    };
    Kind kind;
    int folder = 0;
    int size = 0;
};

// Every write of an entry file and of the settings file goes through here,
// and so does the news of which folder the entry list shows. The data
// directory may be shared: other copies of the program (on this machine or
// on others, through a network share or a sync engine) and editors change
// its files at any time. So every write is a read-check-write under the
// data lock: when the file is still as the program last read or wrote it,
// the controls are written as they are; otherwise the user's change is
// applied by its meaning to the file as it is now, and the controls show
// the result.
//
// The entry list shows the shown folder's file as of its stamp, with the
// queued changes applied: the user's changes that are not in the file yet,
// each with its own copy of the bytes it names. Normally the queue holds the
// one change of the operation at hand, and its save empties it. A save that
// fails keeps the changes queued, and the folder pending: it is written by
// its next save, before the list shows another folder, and at the end of
// the program. One failed action costs one line on standard error.
//
// Nothing is written without the data lock where one can be had. While
// another copy holds it past the wait (a slow network share, or a copy that
// died holding it, whose lock is broken once it is stale), the changes stay
// on screen and pending, and are tried again every second until the lock
// is had; one line on standard error says so.
class PendingWrites final
{
public:
    // Writes what the controls of `window` hold, as they are at each write.
    explicit PendingWrites(ui::MainWindow& window);
    ~PendingWrites();
    PendingWrites(const PendingWrites&) = delete;
    PendingWrites& operator=(const PendingWrites&) = delete;

    // The entry list has just been filled with `folder`, from its file as
    // read.
    void FolderShown(int folder, const storage::FolderFile& file);
    // The tabs have just been restored from the settings file, as read with
    // this stamp.
    void SettingsShown(const storage::FileStamp& stamp);

    // The user has just changed the list by `change` (none: an operation
    // that changed nothing, which rewrites the file as the list shows it).
    // Writes the shown folder's entry file: the rows as they are when the
    // file is still as last seen; else the file as it is now with the
    // queued changes applied by their meaning, which the list then shows,
    // its selection on the same entry. A folder whose file could not be read
    // when the list was filled is never written while it cannot be read:
    // that would throw away the entries it holds; once it can be, it gets
    // the changes like any other.
    void SaveFolder(const EntryChange* change);

    // Writes the keys in order, and first every key still pending, to the
    // settings file as it is now; a key given again while pending is written
    // with its newest size. A key that cannot be written stays pending, and
    // so do those after it; the next call tries them again.
    void SaveSettings(std::initializer_list<SettingKey> keys);
    // The user has just appended a tab: the folder count to store is one
    // more than the larger of the stored count and the tabs shown before,
    // and when other copies added folders meanwhile, their tabs are
    // appended too.
    void FolderAdded();

    // An entry the list showed, and its row there.
    struct ListEntry
    {
        std::string entry;
        int row = -1;
    };
    // The entry that was selected when a change on disk took it away (the
    // list then has no selected row): the Modify button still acts on it,
    // so that the words the user typed for it are not dropped. Given once;
    // forgotten when the user selects or picks a row, and when the list
    // shows another folder.
    std::optional<ListEntry> TakeGoneSelection();
    void ForgetGoneSelection() { m_goneSelection.reset(); }

    // Writes the folder whose save failed, while the list still shows its
    // rows: the last chance for them before the list is filled anew.
    void WritePendingFolder();

    // Writes whatever is still pending, the folder and the settings keys: a
    // last chance at the end of the program, when the fault may be gone.
    void WriteAllPending();

    // What another writer changed. Each looks at the stamps first, so that
    // the program's own writes cost a stat and change nothing; a file that
    // cannot be read now is left for the next operation to report.

    // The tabs follow the settings file: folders another copy added are
    // appended (as many as a start would restore), and the names follow
    // their keys, but for a name whose own write is still pending. The
    // window's size stays.
    void ShowSettingsChanges();
    // The list shows the shown folder's file as it is now, with the queued
    // changes applied; the selection stays on the same entry, the content
    // box is left alone.
    void ShowFolderChanges();
    // Merges the conflict copies that a sync engine left of entry files:
    // the entries only a copy holds are appended to its folder's file, and
    // once that is written the copy goes. The list shows the shown folder's
    // result.
    void MergeConflictCopies();

private:
    struct Queued;
    struct Merged;

    // The save of the shown folder; `show` when the list is to show the
    // result of a merge. `last` is the change that the save is for.
    void Save(bool show, const EntryChange* last);
    // The shown folder's file as read (its entries may be views into
    // alsoKeep too), with the queued changes applied.
    Merged Merge(storage::FolderFile file, std::vector<std::shared_ptr<const char[]>> alsoKeep = {}) const;
    // Writes rows as the shown folder's file. The queue empties once they
    // are in place, known to be on disk or not.
    bool WriteShown(const std::vector<std::string_view>& rows);
    // Shows a merge in the list, in place of its rows.
    void Show(Merged merged, const EntryChange* last);
    bool FolderPending() const { return !m_queue.empty() || m_rewriteOwed; }

    // The data lock could not be had for a write (another copy held it, or
    // took it over from us meanwhile): what is pending is tried again soon.
    // Says so once until it is written.
    void WaitForLock(const storage::DataLock& lock, const std::string& path);
    // Tries again what waits for the lock.
    void RetryPending();
    // Writes the changes that wait for the lock to folders the list no
    // longer shows, to their files as they are now.
    void WriteLeftBehind();

    void CatchUpWithSettings();
    bool WriteKey(const SettingKey& key);
    // Writes the pending keys in order and keeps those from the first that
    // fails.
    void WritePendingKeys();
    // Appends tabs, named from the settings file, until there are as many
    // as a start would restore for count, and `ours` more.
    void AppendTabsFor(std::int32_t count, std::int32_t ours);
    bool NamePending(int folder) const;

    void MergeConflictCopiesOf(std::int32_t folder);

    ui::MainWindow& m_window;
    // The folder the list shows, or -1 before it shows one.
    int m_shownFolder = -1;
    // Its file was there but could not be read: the list lacks what it holds.
    bool m_shownUnreadable = false;
    // Its file as last read or written.
    storage::FileStamp m_stamp;
    // The user's changes not in its file yet, oldest first.
    std::vector<Queued> m_queue;
    // The file holds the list's rows, but they are not known to be on disk:
    // the folder is written again.
    bool m_rewriteOwed = false;
    std::optional<ListEntry> m_goneSelection;

    // Settings keys whose values in the file are behind the controls, in
    // the order their writes failed.
    std::vector<SettingKey> m_pendingKeys;
    // Tabs appended by the user whose count is not in the settings file yet.
    std::int32_t m_pendingAdds = 0;
    // The settings file as last read or written.
    storage::FileStamp m_settingsStamp;

    // Changes to folders that the list showed before, which still wait for
    // the lock; by folder, oldest first.
    std::map<int, std::vector<Queued>> m_leftBehind;
    // Runs while something waits for the data lock.
    QTimer m_retry;
    // Whether the wait has been said on standard error.
    bool m_saidWaiting = false;
};

}  // namespace library

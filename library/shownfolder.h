#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/lockwaits.h"
#include "library/merge.h"
#include "storage/stamp.h"

namespace storage {
class FileToSave;
struct FolderFile;
}  // namespace storage

namespace ui {
class EntryList;
}

namespace library {

// The folder that the entry list shows, and its entry file. The rows live in
// the list's model only; this keeps what tells them from the file: the
// file's stamp as last read or written, and the user's changes that are not
// in the file yet.
//
// The data directory may be shared: other copies of the program (on this
// machine or on others, through a network share or a sync engine) and
// editors change its files at any time. So every change of the user's goes
// one way: a handler reads what it needs from the controls and describes
// the change; this applies it once, under the data lock, to the rows as the
// list shows them when the file is still as last seen, else to the file as
// it is now (by meaning: the entry is found again by its bytes); writes the
// result; and the list shows it, its selection on the same entry.
//
// A change that cannot be written (a full disk, a file another copy holds
// the lock of) stays on the list and queued, with its own copy of the bytes
// it names; the next save writes it, before the list shows another folder,
// and at the end of the program. One that waits for the lock is tried again
// every second, and is written to its folder even after the list went to
// another one.
class ShownFolder final
{
public:
    explicit ShownFolder(ui::EntryList& list);
    ~ShownFolder();
    ShownFolder(const ShownFolder&) = delete;
    ShownFolder& operator=(const ShownFolder&) = delete;

    // The list shows folder's entries from its file as it is now, none
    // selected. What the folder shown until now still owes its file is
    // written first: the last chance for it while the list shows its rows.
    void Show(int folder);
    // The folder the list shows, or -1 before it shows one.
    int Folder() const { return m_folder; }

    // The user's change of an entry of the list, as the handler read it
    // from the controls.
    void Change(const EntryChange& change);
    // Writes the file as the list shows it: an operation that changed no
    // entry (delete or move up with no row selected) still writes it.
    void Rewrite();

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

    // What another writer changed: the list shows the file as it is now,
    // with the changes not in it yet; its selection stays on the same entry,
    // the content box is left alone. The program's own writes cost a stat.
    void ShowChangesOnDisk();
    // Merges the conflict copies that a sync engine left of entry files: the
    // entries only a copy holds are appended to its folder's file, and once
    // that is written the copy goes. The list shows the shown folder's
    // result.
    void MergeConflictCopies();

    // Writes what is still pending, a last chance at the end of the program,
    // when the fault may be gone: a lock another copy holds is waited for
    // until it is released or stale.
    void WriteAllPending();

private:
    struct Queued;
    struct Merged;

    // The save of the queued changes, last being the one the user made now
    // (or none); show when the list is to show the result of a merge.
    void Save(const Queued* last, bool show);
    // Shows last on the list as the rows as shown, changed: rows is those
    // rows, with last applied where it acted.
    void ShowEdit(const Queued& last, const std::vector<std::string_view>& rows, int acted, std::size_t before);
    // The rows as shown, with last applied, for the list; the change stays
    // queued.
    void KeepOnList(const Queued* last);
    // The folder's file as read now, with the queued changes applied.
    Merged Merge(storage::FolderFile file, std::vector<std::shared_ptr<const char[]>> alsoKeep = {}) const;
    // Writes rows as the file; the queue empties once they are in place,
    // known to be on disk or not.
    bool Write(storage::FileToSave& file, const std::vector<std::string_view>& rows);
    // Shows a merge in the list, in place of its rows.
    void Show(Merged merged, const Queued* last);
    bool Pending() const { return !m_queue.empty() || m_rewriteOwed; }
    // Writes what the shown folder owes its file before the list shows
    // another; what waits for the lock is kept for later.
    void WritePending();
    // Writes the changes that wait for the lock to folders the list no
    // longer shows, to their files as they are now.
    void WriteLeftBehind();
    void RetryPending();
    void MergeConflictCopiesOf(std::int32_t folder);

    ui::EntryList& m_list;
    int m_folder = -1;
    // Its file as last read or written.
    storage::FileStamp m_stamp;
    // The user's changes not in its file yet, oldest first.
    std::vector<Queued> m_queue;
    // The file holds the list's rows, but they are not known to be on disk:
    // the folder is written again.
    bool m_rewriteOwed = false;
    std::optional<ListEntry> m_goneSelection;
    // Changes to folders that the list showed before, which still wait for
    // the lock; by folder, oldest first.
    std::map<int, std::vector<Queued>> m_leftBehind;
    // Saves in a row that the share failed to read the file for.
    int m_failedReads = 0;
    LockWaits m_waits;
};

}  // namespace library

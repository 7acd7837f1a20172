#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

#include "library/shownfolder.h"
#include "library/storedsettings.h"

namespace ui {
class MainWindow;
class RenameWindow;
}

namespace library {

class DataWatch;

// One run of the program: its main window and the writes pending for it,
// with the handler of every event of the window and its controls connected.
// Each handler is one user action: it reads what it needs from the controls
// when it runs (the selected row, the content box's text, the current tab)
// and writes what it changed before it returns. They are defined beside the
// others of their subject: start-up here, the window's size in
// windowsize.cpp, folders in folders.cpp, entries in entries.cpp.
class Program final : public QObject
{
public:
    // Builds the main window, hidden. The process has claimed the data
    // directory before (see app/main.cpp), where only one copy runs.
    static std::unique_ptr<Program> Create();
    // Writes what a failed write left pending, then forgets the settings
    // path and the data path.
    ~Program() override;

    // Raises the created event, which restores the folders, the current
    // folder's entries and the window size, and shows the window.
    void Start();

    ui::MainWindow& Window() { return *m_window; }

private:
    Program();

    // Start-up (program.cpp).

    // The created event: computes the paths, restores the folder tabs, lists
    // the first folder's entries, and gives the window its stored size.
    void RestoreOnStart();
    // Applies the stored window size; a stored width that reads back below
    // 500 gives 700 x 400.
    void RestoreWindowSize();
    // Another writer may have changed the data directory: the kernel gave
    // notice, or the user came back to the window. The tabs follow the
    // settings file, conflict copies that a sync engine left are merged,
    // and the list follows the shown folder's file, its selection on the
    // same entry; the content box is left alone.
    void ShowChangesOnDisk();

    // The window's size (windowsize.cpp).

    // The size-changed event: lays the controls out for the window's size.
    void ApplyLayout();
    // The position-changed event: stores the window's size.
    void SaveWindowSize();

    // Folders (folders.cpp).

    // The tab-changed event, and once at start-up: fills the entry list from
    // the current folder's entry file. When the save of the folder the list
    // showed until now had failed, its changes are written once more first:
    // the fault may be gone.
    void LoadFolder();
    // The right-press event of the folder tabs: pops the folder menu up. The
    // press then goes on to the tabs, which do nothing with it.
    void ShowFolderMenu();
    // "增加子夹": appends a folder without a name at the right end and writes
    // the new folder count, counted on the settings file as it is now. The
    // current folder and its entries stay as they are.
    void AddFolder();
    // "重命名子夹": opens the rename window and waits until it is gone; by
    // then ApplyRename has put its text on the current tab. Then writes the
    // current folder's name key. Always the current folder, whichever
    // header was pressed.
    void RenameFolder();
    // The rename window's will-be-destroyed event: its text, unchanged,
    // becomes the current tab's title.
    void ApplyRename(const ui::RenameWindow& renameWindow);

    // Entries (entries.cpp). Those that change the list write the folder's
    // entry file before they return. When another writer changed the file
    // since the list showed it, the change is applied to the file as it is
    // then, to the entry the user acted on, found by its bytes (see
    // ShownFolder), and the list shows the result.

    // The Add button: appends the content box's text as a new last row,
    // empties the box and saves. The selection stays where it was.
    void AddEntry();
    // The Modify button: replaces the selected row's text with the content
    // box's, empties the box and saves. With no row selected it does nothing
    // at all: the typed text stays in the box. But when the selected entry
    // went because another writer deleted or changed it, the text is added
    // as a new entry, as the change would do to the file.
    void ModifyEntry();
    // The entry menu's "删除表项": removes the selected row and saves; no row
    // is selected afterwards. The content box keeps its text.
    void DeleteEntry();
    // The entry menu's "向上移": swaps the selected row with the row above
    // and saves, also when nothing moved (row 0 or no row selected). The
    // selection stays on the same row index.
    void MoveEntryUp();
    // A click in the entry list: shows the selected row in the content box
    // and puts it on the clipboard. Below the last row, where no row is
    // selected, the box and the clipboard become empty. Writes nothing.
    void PickEntry();
    // The copy key in the entry list: puts the selected entry on the
    // clipboard exactly as a click does, without touching the content box.
    // Nothing without a selected row.
    void CopyEntry();
    // The right-press event of the entry list: pops the entry menu up. The
    // press then goes on to the list, which selects the row under the
    // pointer before the chosen command runs.
    void ShowEntryMenu();
    // The context-menu key or Shift+F10 in the entry list: pops the entry
    // menu up next to the selected row, on which the chosen command acts.
    void ShowEntryMenuByKey();

    std::unique_ptr<ui::MainWindow> m_window;
    // The folder the entry list shows, and the settings file the tabs show.
    ShownFolder m_folder;
    StoredSettings m_settings;
    std::unique_ptr<DataWatch> m_watch;
};

// The number of folders a start restores, and the running program shows,
// for the folder count stored in the settings file: the count as it stands,
// unless it is absurd (see program.cpp).
std::int32_t FoldersToRestore(std::int32_t count);

}  // namespace library

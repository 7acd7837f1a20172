// The folder actions of Program: the folder tabs and the rename window.
#include "library/program.h"

#include "library/datawatch.h"
#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/paths.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/renamewindow.h"

namespace library {

void Program::LoadFolder()
{
    ui::EntryList& list = m_window->entryList();
    // The list may hold the rows of a folder whose save failed: a last
    // chance for them before they go.
    m_writes.WritePendingFolder();
    list.ClearRows();
    const int folder = m_window->folderTabs().CurrentTab();
    storage::FolderFile file;
    {
        // Read while no other copy writes: one that writes into the file
        // itself would be seen half-way. The list shows something all the
        // same when another copy holds the lock long.
        const storage::DataLock lock(storage::DataPath());
        file = storage::ReadEntryFile(folder);
    }
    m_writes.FolderShown(folder, file);
    list.AppendRows(std::move(file.bytes), std::move(file.entries));
    m_watch->WatchFolder(storage::EntryFilePath(folder));
}

void Program::ShowFolderMenu()
{
    m_window->PopUpMenu(ui::MainWindow::Menu::Folder);
}

void Program::AddFolder()
{
    m_window->folderTabs().AppendTab({});
    // The count includes the new folder. It gets no name key and no entry
    // file until it is renamed or given an entry.
    m_writes.FolderAdded();
}

void Program::RenameFolder()
{
    {
        ui::RenameWindow renameWindow(m_window.get());
        // Runs as the window is destroyed at the end of this block, while
        // its rename box still holds the typed text.
        connect(&renameWindow, &ui::RenameWindow::willBeDestroyed, this,
                [this, &renameWindow] { ApplyRename(renameWindow); });
        // Modal: until the window has closed the main window takes no input,
        // so the current tab cannot change meanwhile.
        renameWindow.exec();
    }
    // The window is gone and ApplyRename has put its text on the current
    // tab; only now is the name written.
    m_writes.SaveSettings({{SettingKey::Kind::FolderName, m_window->folderTabs().CurrentTab()}});
}

void Program::ApplyRename(const ui::RenameWindow& renameWindow)
{
    ui::FolderTabs& tabs = m_window->folderTabs();
    tabs.SetTabName(tabs.CurrentTab(), renameWindow.Text());
}

}  // namespace library

// The folder actions of Program: the folder tabs and the rename window.
#include "library/program.h"

#include "library/datawatch.h"
#include "storage/entries.h"
#include "storage/paths.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/renamewindow.h"

namespace library {

void Program::LoadFolder()
{
    const int folder = m_window->folderTabs().CurrentTab();
    m_folder.Show(folder);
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
    m_settings.FolderAdded();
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
    const ui::FolderTabs& tabs = m_window->folderTabs();
    m_settings.StoreFolderName(tabs.CurrentTab(), tabs.TabName(tabs.CurrentTab()));
}

void Program::ApplyRename(const ui::RenameWindow& renameWindow)
{
    ui::FolderTabs& tabs = m_window->folderTabs();
    tabs.SetTabName(tabs.CurrentTab(), renameWindow.Text());
}

}  // namespace library

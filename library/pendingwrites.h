#pragma once

#include <initializer_list>
#include <vector>

namespace storage {
struct FolderFile;
}

namespace ui {
class MainWindow;
}

namespace library {

// A key of the settings file that the program writes. Its value is read from
// the controls at the moment it is written.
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
};

// Every write of an entry file and of the settings file goes through here,
// and so does the news of which folder the entry list shows.
//
// A write that fails leaves the user's change in the controls only: the
// list still shows the added entry, the tab the new name. The change is
// then pending. What is kept here is only where a change is pending, never
// a copy of it; the next chance to write takes it from the controls as
// they are then. One failed action costs one line on standard error.
class PendingWrites final
{
public:
    // Writes what the controls of `window` hold, as they are at each write.
    explicit PendingWrites(ui::MainWindow& window);

    // The entry list has just been filled with `folder`, from its file as
    // read.
    void FolderShown(int folder, const storage::FolderFile& file);

    // Writes every row of the entry list as the entry file of the folder it
    // shows. When that fails the folder is pending: it is written once more
    // by its next save, before the list is filled with another folder, and
    // at the end of the program. A folder whose file could not be read when
    // the list was filled is never written while the list shows it: that
    // would throw away the entries the file holds.
    void SaveFolder();

    // Writes the keys in order, and first every key still pending. A key
    // that cannot be written stays pending, and so do those after it; the
    // next call tries them again.
    void SaveSettings(std::initializer_list<SettingKey> keys);

    // Writes the folder whose save failed, while the list still shows its
    // rows: the last chance for them before the list is filled anew.
    void WritePendingFolder();

    // Writes whatever is still pending, the folder and the settings keys: a
    // last chance at the end of the program, when the fault may be gone.
    void WriteAllPending();

private:
    bool WriteKey(const SettingKey& key);
    // Writes the pending keys in order and keeps those from the first that
    // fails.
    void WritePendingKeys();

    ui::MainWindow& m_window;
    // The folder the list shows, or -1 before it shows one.
    int m_shownFolder = -1;
    // Its file was there but could not be read: the list lacks what it holds.
    bool m_shownUnreadable = false;
    // The rows in the list are not in the shown folder's file.
    bool m_folderPending = false;
    // Settings keys whose values in the file are behind the controls, in
    // the order their writes failed.
    std::vector<SettingKey> m_pendingKeys;
};

}  // namespace library

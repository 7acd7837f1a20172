#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/lockwaits.h"
#include "storage/stamp.h"

namespace ui {
class FolderTabs;
}

namespace library {

// The settings file, which the folder tabs show: the folder count and the
// folder names, and the window's size besides. Each write is given the
// value it stores, but for the folder count, which is counted on the file
// as it is at the moment of the write (other copies may add folders too).
//
// Every write goes to the file as it is now, under the data lock, and the
// tabs follow what another copy wrote meanwhile. A key whose write fails
// stays pending, with its newest value, and is written before the next
// key, and at the end of the program; while another copy holds the lock
// past the wait, what is pending is tried again every second.
class StoredSettings final
{
public:
    explicit StoredSettings(ui::FolderTabs& tabs);
    StoredSettings(const StoredSettings&) = delete;
    StoredSettings& operator=(const StoredSettings&) = delete;

    // The tabs have just been restored from the settings file, as read with
    // this stamp.
    void Shown(const storage::FileStamp& stamp);

    // The user has just appended a tab: the folder count to store is one
    // more than the larger of the stored count and the tabs shown before,
    // and when other copies added folders meanwhile, their tabs are
    // appended too.
    void FolderAdded();
    // The user named folder so.
    void StoreFolderName(int folder, std::string name);
    // The main window's outer size changed to width x height.
    void StoreWindowSize(int width, int height);

    // The tabs follow the settings file as another writer left it: folders
    // another copy added are appended (as many as a start would restore),
    // and the names follow their keys, but for a name whose own write is
    // still pending. The window's size stays. The program's own writes cost
    // a stat and change nothing.
    void ShowChangesOnDisk();

    // Writes what is still pending, a last chance at the end of the program,
    // when the fault may be gone: a lock another copy holds is waited for
    // until it is released or stale.
    void WriteAllPending();

private:
    // A key of the file and the value it is to get.
    struct Key
    {
        enum class Kind
        {
            FolderCount,   // one more than the folders there are
            FolderName,    // folder's name
            WindowWidth,   // the main window's outer width
            WindowHeight,  // and height
        };
        Kind kind;
        int folder = 0;
        std::string name;
        int size = 0;
    };

    // Writes the keys in order, and first every key still pending, to the
    // file as it is now; a key given again while pending is written with
    // its newest value. A key that cannot be written stays pending, and so
    // do those after it.
    void Store(std::vector<Key> keys);
    bool Write(const Key& key);
    // Writes the pending keys in order and keeps those from the first that
    // fails.
    void WritePending();
    void CatchUp();
    // Appends tabs, named from the settings file, until there are as many
    // as a start would restore for count, and `ours` more.
    void AppendTabsFor(std::int32_t count, std::int32_t ours);
    bool NamePending(int folder) const;

    ui::FolderTabs& m_tabs;
    // Keys whose values in the file are behind the controls, in the order
    // their writes failed.
    std::vector<Key> m_pending;
    // Tabs appended by the user whose count is not in the file yet.
    std::int32_t m_pendingAdds = 0;
    // The file as last read or written.
    storage::FileStamp m_stamp;
    LockWaits m_waits;
};

}  // namespace library

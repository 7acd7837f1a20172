#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QFileSystemWatcher;

namespace library {

// Tells when another writer may have changed the data directory, the
// settings file or the shown folder's entry file, through the kernel's
// notices (inotify, by QFileSystemWatcher): changed runs once for each
// burst of notices, from the event loop, never inside a write of ours.
//
// Sync engines put a file in place by a rename, and the notices of a file
// then end with its old inode; editors may write a file in place, which its
// folder's notices do not tell. So the folder and both files are watched,
// and what answers a notice watches anew what is there then (Rewatch).
//
// Where the kernel gives no notices (inotify cannot be had), nothing is
// watched and nothing polls: an idle program uses no processor time. On
// network shares the notices tell only of this machine's writes; there the
// user's return to the window and every operation look at the files.
class DataWatch final : public QObject
{
public:
    explicit DataWatch(std::function<void()> changed);
    ~DataWatch() override;

    // Starts watching the data directory and the settings file.
    void Watch(const std::string& dataDirectory, const std::string& settingsFile);
    // The entry file to watch from now on, in place of the one before.
    void WatchFolder(const std::string& entryFile);

    // Watches what is there now and not watched (any more): a file put in
    // place by a rename, one made since, a folder that came back.
    void Rewatch();

private:
    void Noticed();

    std::function<void()> m_changed;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::string m_directory;
    std::string m_settingsFile;
    std::string m_entryFile;
    bool m_queued = false;
};

}  // namespace library

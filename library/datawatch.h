#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace library {

// Tells when another writer may have changed the data directory, the
// settings file or the shown folder's entry file, through the kernel's
// notices (inotify): changed runs once for each burst of notices, from the
// event loop, never inside a write of ours.
//
// The folder is watched for what happens to the names in it (a sync engine
// puts a file in place by a rename, an editor writes into it), but not for
// the files that the program's own operations make for a moment: the data
// lock, taken and released around every operation, and the temporary files
// of saves. Those tell of nothing to look at, and looking takes the lock
// again. The two files are watched too, since a link in the folder may lead
// to a file elsewhere; what answers a notice watches anew what is there
// then (Rewatch).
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
    void ReadNotices();
    void Noticed();
    // Watches path (a folder when directory is true) as it is now.
    void WatchPath(const std::string& path, bool directory);

    std::function<void()> m_changed;
    int m_inotify = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // What each watch is on: the path, and the inode it had.
    struct Watched
    {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::map<int, Watched> m_watches;
    std::string m_directory;
    std::string m_settingsFile;
    std::string m_entryFile;
    bool m_queued = false;
};

}  // namespace library

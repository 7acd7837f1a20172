#include "library/datawatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "storage/datalock.h"
#include "storage/files.h"

namespace library {

namespace {

constexpr std::uint32_t kFileNotices = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFolderNotices =
    kFileNotices | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// Names in the folder that only the program's operations make for a
// moment, its own and other copies' alike: the data lock with what breaks
// it, and the temporary files of saves. A temporary file that is renamed
// over a file of the folder is told by that file's name.
bool MadeForAMoment(std::string_view name)
{
    return name.substr(0, storage::kDataLockName.size()) == storage::kDataLockName ||
           storage::ParseMadeFileName(name).has_value();
}

}  // namespace

DataWatch::DataWatch(std::function<void()> changed)
    : m_changed(std::move(changed))
{
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_inotify < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &DataWatch::ReadNotices);
}

DataWatch::~DataWatch()
{
    m_notifier.reset();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void DataWatch::Watch(const std::string& dataDirectory, const std::string& settingsFile)
{
    m_directory = dataDirectory;
    while (m_directory.size() > 1 && m_directory.back() == '/')
        m_directory.pop_back();
    m_settingsFile = settingsFile;
    Rewatch();
}

void DataWatch::WatchFolder(const std::string& entryFile)
{
    if (entryFile == m_entryFile)
        return;
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it->second.path == m_entryFile && !m_entryFile.empty()) {
            ::inotify_rm_watch(m_inotify, it->first);
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
    m_entryFile = entryFile;
    Rewatch();
}

void DataWatch::ReadNotices()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                // The file watched went; what took its place is watched
                // anew by whoever answers.
                m_watches.erase(event->wd);
                changed = true;
                continue;
            }
            // Notices of the folder name what changed in it; the files'
            // own notices name nothing.
            const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
            if (!name.empty() && MadeForAMoment(name))
                continue;
            changed = true;
        }
    }
    if (changed)
        Noticed();
}

void DataWatch::Noticed()
{
    // A save of a file is several notices (a temporary file made, renamed
    // over the old one): they are all queued by the time this runs, and
    // one look at the files answers them all.
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            m_changed();
        },
        Qt::QueuedConnection);
}

void DataWatch::WatchPath(const std::string& path, bool directory)
{
    if (path.empty())
        return;
    // Only what is there, of the kind expected, and what may be read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) ||
        ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return;
    for (const auto& [wd, watched] : m_watches) {
        if (watched.path == path && watched.device == st.st_dev && watched.inode == st.st_ino)
            return;
    }
    const int wd = ::inotify_add_watch(m_inotify, path.c_str(), directory ? kFolderNotices : kFileNotices);
    if (wd >= 0)
        m_watches[wd] = Watched{path, st.st_dev, st.st_ino};
}

void DataWatch::Rewatch()
{
    if (m_inotify < 0)
        return;
    WatchPath(m_directory, true);
    WatchPath(m_settingsFile, false);
    WatchPath(m_entryFile, false);
}

}  // namespace library

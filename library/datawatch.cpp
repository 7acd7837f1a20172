#include "library/datawatch.h"

#include <QFile>
#include <QFileSystemWatcher>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library {

namespace {

// Whether the kernel gives notices of changes. Without them the watcher
// would look at every path once a second instead.
bool NoticesCanBeHad()
{
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QString PathName(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

DataWatch::DataWatch(std::function<void()> changed)
    : m_changed(std::move(changed))
{
    if (!NoticesCanBeHad())
        return;
    m_watcher = std::make_unique<QFileSystemWatcher>();
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, &DataWatch::Noticed);
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &DataWatch::Noticed);
}

DataWatch::~DataWatch() = default;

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
    if (m_watcher && !m_entryFile.empty() && m_watcher->files().contains(PathName(m_entryFile)))
        m_watcher->removePath(PathName(m_entryFile));
    m_entryFile = entryFile;
    Rewatch();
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

void DataWatch::Rewatch()
{
    if (!m_watcher)
        return;
    const QStringList files = m_watcher->files();
    const QStringList directories = m_watcher->directories();
    const auto watch = [&](const std::string& path, bool directory) {
        if (path.empty())
            return;
        // Only what is there, of the kind expected (a folder in a file's
        // place would be watched as a folder for good), and what may be
        // read: the kernel watches nothing else, and Qt would say so.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) ||
            ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
            return;
        const QString name = PathName(path);
        if (!(directory ? directories : files).contains(name))
            m_watcher->addPath(name);
    };
    watch(m_directory, true);
    watch(m_settingsFile, false);
    watch(m_entryFile, false);
}

}  // namespace library

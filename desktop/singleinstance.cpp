#include "desktop/singleinstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "storage/descriptor.h"

namespace desktop {

namespace {

// How long a later start keeps trying to reach the copy that holds the lock:
// that copy takes the lock a moment before it listens.
constexpr std::chrono::milliseconds kReachTimeout{3000};
constexpr std::chrono::milliseconds kReachRetry{20};

// A request is a few lines of NAME=value, ended by the close of the
// connection. Nothing longer is read, and a request that does not end in
// time is taken as it stands: a stuck start never keeps the window back.
constexpr std::size_t kRequestLimit = 4096;
constexpr int kRequestTimeoutMs = 1000;
constexpr std::string_view kTokenName = "XDG_ACTIVATION_TOKEN";
// Compositors make tokens of a few dozen printable characters.
constexpr std::size_t kTokenLimit = 1024;

bool IsToken(std::string_view text)
{
    return !text.empty() && text.size() <= kTokenLimit &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// What a later start sends: the token its launcher gave it, if any.
std::string RequestText()
{
    const char* token = std::getenv(kTokenName.data());
    if (!token || !IsToken(token))
        return {};
    return std::string(kTokenName) + "=" + token + "\n";
}

// The token of a request, or empty.
std::string TokenOf(std::string_view request)
{
    while (!request.empty()) {
        const std::size_t end = std::min(request.find('\n'), request.size());
        const std::string_view line = request.substr(0, end);
        request.remove_prefix(std::min(end + 1, request.size()));
        if (line.size() > kTokenName.size() && line.substr(0, kTokenName.size()) == kTokenName &&
            line[kTokenName.size()] == '=') {
            const std::string_view token = line.substr(kTokenName.size() + 1);
            return IsToken(token) ? std::string(token) : std::string();
        }
    }
    return {};
}

std::string ErrorText(int error)
{
    return std::strerror(error);
}

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The same name for every path that leads to the same directory.
std::string InstanceName(const std::string& dataDirectory)
{
    std::string path = dataDirectory;
    if (char* real = ::realpath(dataDirectory.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(path.data(), static_cast<qsizetype>(path.size())),
                                 QCryptographicHash::Sha256);
    return "tovrimo-" + std::to_string(::getuid()) + "-" + digest.toHex().left(24).toStdString();
}

// A folder that may hold the lock, and whose it is.
struct Candidate
{
    std::string path;
    // The login session's runtime folder: taken as it is or not at all,
    // never made or changed here.
    bool session = false;
};

// Where to look for a private folder, in order.
std::vector<Candidate> Candidates()
{
    std::vector<Candidate> candidates;
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (!runtime.empty())
        candidates.push_back({runtime, true});

    // The temporary directory is shared by every user: the folder there is
    // named after this user, and refused when someone else made it first.
    std::string temporary = Environment("TMPDIR");
    if (temporary.empty() || temporary.front() != '/')
        temporary = "/tmp";
    candidates.push_back({temporary + "/tovrimo-" + std::to_string(::geteuid()), false});

    // No one else can take a name in the user's own cache folder. It may
    // be shared by several machines, while the lock and the socket are of
    // one machine: the folder is named after it.
    std::string cache = Environment("XDG_CACHE_HOME");
    if (cache.empty() || cache.front() != '/') {
        std::string home = Environment("HOME");
        if (home.empty() || home.front() != '/') {
            const passwd* user = ::getpwuid(::geteuid());
            home = user && user->pw_dir ? user->pw_dir : "";
        }
        cache = home.empty() || home.front() != '/' ? "" : home + "/.cache";
    }
    char host[256] = {};
    if (!cache.empty() && ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        candidates.push_back({cache + "/tovrimo-" + host, false});
    return candidates;
}

// Makes the folders that lead to path, each one private when it is made.
void MakeParents(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// Opens the candidate folder, made 0700 when it is missing, and checks what
// is found: a folder of this user's that no one else may enter. The
// program's own folder, when this user left it open to others, is closed to
// them again; the session's runtime folder is not changed. The folder's
// handle, or nothing and *why.
std::optional<storage::FileDescriptor> OpenPrivateFolder(const Candidate& candidate, std::string* why)
{
    if (candidate.path.front() != '/') {
        *why = "not an absolute path";
        return std::nullopt;
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!candidate.session) {
        MakeParents(candidate.path);
        if (::mkdir(candidate.path.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot be made: " + ErrorText(errno);
            return std::nullopt;
        }
        // Someone else's link would lead the lock and socket to a place
        // of their choosing.
        flags |= O_NOFOLLOW;
    }
    storage::FileDescriptor folder(::open(candidate.path.c_str(), flags));
    if (!folder.valid()) {
        const int error = errno;
        *why = error == ELOOP || error == ENOTDIR ? "not a folder but a link or a file"
                                                  : ErrorText(error);
        return std::nullopt;
    }
    struct stat found {};
    if (::fstat(folder.get(), &found) != 0) {
        *why = ErrorText(errno);
    } else if (found.st_uid != ::geteuid()) {
        *why = "owned by user " + std::to_string(found.st_uid);
    } else if (candidate.session) {
        if (found.st_mode & 077)
            *why = "open to other users (mode " + Octal(found.st_mode) + ")";
    } else if ((found.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        *why = "open to other users (mode " + Octal(found.st_mode) + ") and cannot be closed: " +
               ErrorText(errno);
    }
    if (!why->empty())
        return std::nullopt;
    return folder;
}

// Where the socket is reached: its path where that fits in a socket address,
// else the same file reached through this process's handle on the folder,
// which is short whatever the folder's path and leads to the same private
// place. Nothing when neither fits.
std::optional<std::string> SocketAddress(const std::string& folderPath, int folder, const std::string& name)
{
    // What a socket address holds, with its closing zero.
    constexpr std::size_t kAddressRoom = sizeof(sockaddr_un::sun_path);
    std::string path = folderPath + "/" + name;
    if (path.size() >= kAddressRoom)
        path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    if (path.size() >= kAddressRoom)
        return std::nullopt;
    return path;
}

QString QtPath(const std::string& path)
{
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// Why a later start could not reach the copy that holds the lock, in the
// words of the system's own errors where there are such.
std::string Unreached(const QLocalSocket& socket)
{
    switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
        return ErrorText(ENOENT);
    case QLocalSocket::ConnectionRefusedError:
        return ErrorText(ECONNREFUSED);
    case QLocalSocket::SocketAccessError:
        return ErrorText(EACCES);
    case QLocalSocket::SocketTimeoutError:
        return ErrorText(ETIMEDOUT);
    default:
        return socket.errorString().toStdString();
    }
}

// Connects to the copy that holds the lock and asks it to come to the
// front; false and *why when it cannot be reached in time.
bool AskToComeToFront(const std::string& address, std::string* why)
{
    const std::string request = RequestText();
    const auto deadline = std::chrono::steady_clock::now() + kReachTimeout;
    QLocalSocket socket;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        socket.connectToServer(QtPath(address), QIODevice::WriteOnly);
        if (socket.waitForConnected(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)))) {
            // A few bytes fit the socket's buffer at once. A copy that reads
            // no request comes to the front all the same.
            if (!request.empty()) {
                socket.write(request.data(), static_cast<qint64>(request.size()));
                socket.waitForBytesWritten(static_cast<int>(kReachTimeout.count()));
            }
            socket.disconnectFromServer();
            return true;
        }
        *why = Unreached(socket);
        // Not listening yet, or too many starts at once: worth another try.
        const bool passing = socket.error() == QLocalSocket::ServerNotFoundError ||
                             socket.error() == QLocalSocket::ConnectionRefusedError;
        socket.abort();
        if (!passing || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kReachRetry);
    }
}

}  // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    // The socket goes while the lock is still held: a copy that takes the
    // lock afterwards makes its own.
    delete m_server;
}

std::unique_ptr<SingleInstance> SingleInstance::Claim(const std::string& dataDirectory, bool* asked)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    const std::string name = InstanceName(dataDirectory);
    instance->m_socketName = name + ".socket";

    std::string folderPath;
    for (const Candidate& candidate : Candidates()) {
        std::string why;
        if (std::optional<storage::FileDescriptor> folder = OpenPrivateFolder(candidate, &why)) {
            instance->m_folder = std::move(*folder);
            folderPath = candidate.path;
            break;
        }
        std::fprintf(stderr, "tovrimo: %s cannot hold the single-copy lock: %s\n",
                     candidate.path.c_str(), why.c_str());
    }
    // Without a lock the copy runs rather than not at all: the files are
    // safe all the same (every write takes the data directory's own lock);
    // only a later start opens a window of its own instead of bringing
    // this one to the front.
    if (!instance->m_folder.valid()) {
        std::fprintf(stderr,
                     "tovrimo: no private folder for the single-copy lock; a later start opens a window of its own\n");
        return instance;
    }

    const std::string lockName = name + ".lock";
    const std::string lockPath = folderPath + "/" + lockName;
    instance->m_lock.reset(::openat(instance->m_folder.get(), lockName.c_str(),
                                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!instance->m_lock.valid()) {
        std::fprintf(stderr, "tovrimo: cannot open %s: %s; a later start opens a window of its own\n", lockPath.c_str(),
                     std::strerror(errno));
        return instance;
    }
    if (::flock(instance->m_lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            std::fprintf(stderr, "tovrimo: cannot lock %s: %s; a later start opens a window of its own\n", lockPath.c_str(),
                         std::strerror(error));
            instance->m_lock.reset();
            return instance;
        }
        // A live copy holds it.
        const std::string socketPath = folderPath + "/" + instance->m_socketName;
        const std::optional<std::string> address =
            SocketAddress(folderPath, instance->m_folder.get(), instance->m_socketName);
        std::string why = ErrorText(ENAMETOOLONG);
        const bool reached = address && AskToComeToFront(*address, &why);
        if (reached) {
            std::fprintf(stderr, "tovrimo: already running on %s; that window comes to the front\n",
                         dataDirectory.c_str());
        } else {
            std::fprintf(stderr,
                         "tovrimo: already running on %s (it holds %s), but it does not answer at "
                         "%s: %s; no window opens\n",
                         dataDirectory.c_str(), lockPath.c_str(), socketPath.c_str(), why.c_str());
        }
        if (asked)
            *asked = reached;
        return nullptr;
    }
    // For whoever looks at the file: the holder. The lock never reads it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(instance->m_lock.get(), 0) != 0 ||
        ::pwrite(instance->m_lock.get(), pid.data(), pid.size(), 0) < 0) {
        // The lock holds all the same.
    }

    instance->Listen(folderPath);
    if (asked)
        *asked = false;
    return instance;
}

void SingleInstance::Listen(const std::string& folderPath)
{
    const std::string socketPath = folderPath + "/" + m_socketName;
    const std::optional<std::string> address = SocketAddress(folderPath, m_folder.get(), m_socketName);
    if (!address) {
        std::fprintf(stderr, "tovrimo: cannot listen at %s: %s\n", socketPath.c_str(), std::strerror(ENAMETOOLONG));
        return;
    }
    // A socket that a crashed copy left would refuse the bind; only the
    // holder of the lock gets here.
    ::unlinkat(m_folder.get(), m_socketName.c_str(), 0);
    auto server = std::make_unique<QLocalServer>();
    if (!server->listen(QtPath(*address))) {
        std::fprintf(stderr, "tovrimo: cannot listen at %s: %s\n", socketPath.c_str(),
                     server->errorString().toLocal8Bit().constData());
        return;
    }
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server->nextPendingConnection())
            ReadRequest(connection);
    });
    m_server = server.release();
}

// One connection of a later start: its request is read as its bytes come,
// up to the close of the connection, kRequestLimit bytes, or the deadline,
// whichever comes first; then the window is asked to the front once.
void SingleInstance::ReadRequest(QLocalSocket* connection)
{
    struct Request
    {
        std::string text;
        bool done = false;
    };
    const auto request = std::make_shared<Request>();
    connection->setParent(m_server);
    const auto finish = [this, connection, request] {
        if (request->done)
            return;
        request->done = true;
        // Not deleted at once: this may run inside the connection's own
        // signal. Its deadline goes with it.
        connection->disconnect(this);
        connection->deleteLater();
        const std::string token = TokenOf(request->text);
        emit activationRequested(QString::fromLatin1(token.data(), static_cast<qsizetype>(token.size())));
    };
    const auto read = [connection, request, finish] {
        const QByteArray bytes = connection->read(static_cast<qint64>(kRequestLimit - request->text.size()));
        request->text.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (request->text.size() >= kRequestLimit)
            finish();
    };
    connect(connection, &QLocalSocket::readyRead, this, read);
    connect(connection, &QLocalSocket::disconnected, this, [read, finish] {
        read();
        finish();
    });
    auto* deadline = new QTimer(connection);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, finish);
    deadline->start(kRequestTimeoutMs);
    // Most requests are all there already, and may have ended too.
    read();
    if (connection->state() != QLocalSocket::ConnectedState)
        finish();
}

}  // namespace desktop

#include "desktop/singleinstance.h"

#include <QCryptographicHash>
#include <QSocketNotifier>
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
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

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
std::optional<int> OpenPrivateFolder(const Candidate& candidate, std::string* why)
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
    const int folder = ::open(candidate.path.c_str(), flags);
    if (folder < 0) {
        const int error = errno;
        *why = error == ELOOP || error == ENOTDIR ? "not a folder but a link or a file"
                                                  : ErrorText(error);
        return std::nullopt;
    }
    struct stat found {};
    if (::fstat(folder, &found) != 0) {
        *why = ErrorText(errno);
    } else if (found.st_uid != ::geteuid()) {
        *why = "owned by user " + std::to_string(found.st_uid);
    } else if (candidate.session) {
        if (found.st_mode & 077)
            *why = "open to other users (mode " + Octal(found.st_mode) + ")";
    } else if ((found.st_mode & 07777) != 0700 && ::fchmod(folder, 0700) != 0) {
        *why = "open to other users (mode " + Octal(found.st_mode) + ") and cannot be closed: " +
               ErrorText(errno);
    }
    if (!why->empty()) {
        ::close(folder);
        return std::nullopt;
    }
    return folder;
}

// The address of the socket in the folder: its path where that fits, else
// the same file reached through this process's handle on the folder, which
// is short whatever the folder's path and leads to the same private place.
std::optional<sockaddr_un> SocketAddress(const std::string& folderPath, int folder,
                                         const std::string& name, std::string* shown)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = folderPath + "/" + name;
    if (path.size() >= sizeof address.sun_path)
        path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    *shown = folderPath + "/" + name;
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Connects to the copy that holds the lock and asks it to come to the
// front; false and *error when it cannot be reached in time.
bool AskToComeToFront(const sockaddr_un& address, int* error)
{
    const std::string request = RequestText();
    const auto deadline = std::chrono::steady_clock::now() + kReachTimeout;
    for (;;) {
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0) {
            *error = errno;
            return false;
        }
        const bool reached =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        *error = errno;
        if (reached) {
            // A few bytes fit the socket's buffer at once. A copy that reads
            // no request comes to the front all the same.
            if (!request.empty() &&
                ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            }
            ::close(socket);
            return true;
        }
        ::close(socket);
        // Not listening yet, or too many starts at once: worth another try.
        const bool passing = *error == ENOENT || *error == ECONNREFUSED || *error == EAGAIN;
        if (!passing || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kReachRetry);
    }
}

}  // namespace

// One connection of a later start, read as its bytes come; a child of the
// claim, so that it goes with it at the latest.
struct SingleInstance::Request final : QObject
{
    using QObject::QObject;
    ~Request() override { ::close(connection); }

    int connection = -1;
    std::string text;
    QSocketNotifier* readable = nullptr;
    QTimer deadline;
    bool done = false;
};

SingleInstance::~SingleInstance()
{
    delete m_requests;
    // The socket goes while the lock is still held: a copy that takes the
    // lock afterwards makes its own.
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlinkat(m_folder, m_socketName.c_str(), 0);
    }
    if (m_lock >= 0)
        ::close(m_lock);
    if (m_folder >= 0)
        ::close(m_folder);
}

std::unique_ptr<SingleInstance> SingleInstance::Claim(const std::string& dataDirectory, bool* asked)
{
    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    const std::string name = InstanceName(dataDirectory);
    instance->m_socketName = name + ".socket";

    std::string folderPath;
    for (const Candidate& candidate : Candidates()) {
        std::string why;
        if (const std::optional<int> folder = OpenPrivateFolder(candidate, &why)) {
            instance->m_folder = *folder;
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
    if (instance->m_folder < 0) {
        std::fprintf(stderr,
                     "tovrimo: no private folder for the single-copy lock; a later start opens a window of its own\n");
        return instance;
    }

    const std::string lockName = name + ".lock";
    const std::string lockPath = folderPath + "/" + lockName;
    instance->m_lock = ::openat(instance->m_folder, lockName.c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (instance->m_lock < 0) {
        std::fprintf(stderr, "tovrimo: cannot open %s: %s; a later start opens a window of its own\n", lockPath.c_str(),
                     std::strerror(errno));
        return instance;
    }
    if (::flock(instance->m_lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            std::fprintf(stderr, "tovrimo: cannot lock %s: %s; a later start opens a window of its own\n", lockPath.c_str(),
                         std::strerror(error));
            ::close(instance->m_lock);
            instance->m_lock = -1;
            return instance;
        }
        // A live copy holds it.
        std::string socketPath;
        const std::optional<sockaddr_un> address =
            SocketAddress(folderPath, instance->m_folder, instance->m_socketName, &socketPath);
        int reachError = ENAMETOOLONG;
        const bool reached = address && AskToComeToFront(*address, &reachError);
        if (reached) {
            std::fprintf(stderr, "tovrimo: already running on %s; that window comes to the front\n",
                         dataDirectory.c_str());
        } else {
            std::fprintf(stderr,
                         "tovrimo: already running on %s (it holds %s), but it does not answer at "
                         "%s: %s; no window opens\n",
                         dataDirectory.c_str(), lockPath.c_str(), socketPath.c_str(),
                         std::strerror(reachError));
        }
        if (asked)
            *asked = reached;
        return nullptr;
    }
    // For whoever looks at the file: the holder. The lock never reads it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(instance->m_lock, 0) != 0 ||
        ::pwrite(instance->m_lock, pid.data(), pid.size(), 0) < 0) {
        // The lock holds all the same.
    }

    instance->Listen(folderPath);
    if (asked)
        *asked = false;
    return instance;
}

void SingleInstance::Listen(const std::string& folderPath)
{
    std::string socketPath;
    const std::optional<sockaddr_un> address = SocketAddress(folderPath, m_folder, m_socketName, &socketPath);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A socket that a crashed copy left would refuse the bind; only the
    // holder of the lock gets here.
    ::unlinkat(m_folder, m_socketName.c_str(), 0);
    const bool listening = address && listener >= 0 &&
                           ::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                           ::listen(listener, SOMAXCONN) == 0;
    if (!listening) {
        const int error = address ? errno : ENAMETOOLONG;
        std::fprintf(stderr, "tovrimo: cannot listen at %s: %s\n", socketPath.c_str(), std::strerror(error));
        if (listener >= 0)
            ::close(listener);
        return;
    }
    m_listener = listener;
    m_requests = new QSocketNotifier(m_listener, QSocketNotifier::Read);
    connect(m_requests, &QSocketNotifier::activated, this, [this] { AcceptRequests(); });
}

void SingleInstance::AcceptRequests()
{
    for (;;) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        auto* request = new Request(this);
        request->connection = connection;
        request->readable = new QSocketNotifier(connection, QSocketNotifier::Read, request);
        connect(request->readable, &QSocketNotifier::activated, this, [this, request] { ReadRequest(request); });
        request->deadline.setSingleShot(true);
        connect(&request->deadline, &QTimer::timeout, this, [this, request] { FinishRequest(request); });
        request->deadline.start(kRequestTimeoutMs);
        // Most requests are all there already.
        ReadRequest(request);
    }
}

void SingleInstance::ReadRequest(Request* request)
{
    char bytes[512];
    for (;;) {
        const ssize_t got = ::recv(request->connection, bytes, sizeof bytes, 0);
        if (got > 0) {
            request->text.append(bytes, std::min(static_cast<std::size_t>(got),
                                                 kRequestLimit - std::min(kRequestLimit, request->text.size())));
            if (request->text.size() < kRequestLimit)
                continue;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // more to come
        }
        // The end of the request, a fault, or as much as is read.
        FinishRequest(request);
        return;
    }
}

void SingleInstance::FinishRequest(Request* request)
{
    if (request->done)
        return;
    request->done = true;
    request->readable->setEnabled(false);
    request->deadline.stop();
    // Not deleted at once: this may run inside the request's own
    // notification.
    request->deleteLater();
    const std::string token = TokenOf(request->text);
    emit activationRequested(QString::fromLatin1(token.data(), static_cast<qsizetype>(token.size())));
}

}  // namespace desktop

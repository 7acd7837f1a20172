#include "desktop/clipboardholder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "storage/writeall.h"

extern char** environ;

namespace desktop {

namespace {

// The holder's marker: "<platform>:<descriptor>", the window system to
// serve and the socket that brings the formats.
constexpr const char* kHolderMarker = "TOVRIMO_CLIPBOARD_HOLDER";
// How long the program waits for the holder to own the clipboard. The
// window is gone by then; only a shell that started the program waits.
constexpr std::chrono::milliseconds kHandOverTimeout{5000};
// A marker, not a file name: the answer of a holder that owns the
// clipboard.
constexpr std::string_view kOwned = "owned\n";

using Clock = std::chrono::steady_clock;

// Reads until the other side shuts its end, up to the deadline.
bool ReadAll(int fd, std::string* bytes, Clock::time_point deadline)
{
    char chunk[65536];
    for (;;) {
        if (!storage::WaitUntilReady(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        bytes->append(chunk, static_cast<std::size_t>(got));
    }
}

// The formats on the socket: for each, "<type length> <bytes length>\n",
// the type, the bytes.
std::string Encode(const ClipboardFormats& formats)
{
    std::string encoded;
    for (const ClipboardFormat& format : formats) {
        encoded += std::to_string(format.mimeType.size()) + " " + std::to_string(format.bytes.size()) + "\n";
        encoded += format.mimeType;
        encoded += format.bytes;
    }
    return encoded;
}

std::optional<ClipboardFormats> Decode(std::string_view encoded)
{
    ClipboardFormats formats;
    while (!encoded.empty()) {
        const std::size_t line = encoded.find('\n');
        if (line == std::string_view::npos)
            return std::nullopt;
        unsigned long long typeLength = 0, bytesLength = 0;
        const std::string head(encoded.substr(0, line));
        if (std::sscanf(head.c_str(), "%llu %llu", &typeLength, &bytesLength) != 2)
            return std::nullopt;
        encoded.remove_prefix(line + 1);
        if (typeLength == 0 || typeLength > encoded.size() || bytesLength > encoded.size() - typeLength)
            return std::nullopt;
        formats.push_back({std::string(encoded.substr(0, typeLength)),
                           std::string(encoded.substr(typeLength, bytesLength))});
        encoded.remove_prefix(typeLength + bytesLength);
    }
    if (formats.empty())
        return std::nullopt;
    return formats;
}

// Whether an X11 clipboard manager runs: it owns the selection
// CLIPBOARD_MANAGER.
bool X11ClipboardManagerRuns()
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    static constexpr char kName[] = "CLIPBOARD_MANAGER";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

// Starts the holder, detached in a session of its own, with the formats;
// empty when it owns the clipboard, else why not.
std::string StartHolder(const std::string& platform, const ClipboardFormats& formats)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::string("no socket for it: ") + std::strerror(errno);
    const int ours = ends[0];
    const int its = ends[1];
    // Only the holder's end goes over to it.
    ::fcntl(its, F_SETFD, 0);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, kHolderMarker, std::strlen(kHolderMarker)) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kHolderMarker) + "=" + platform + ":" + std::to_string(its));
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "tovrimo";
    char* argv[] = {name, nullptr};

    // Nothing of the terminal or the pipes of whoever started the program:
    // a shell or a test that waits for their end would wait for the holder.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nor a folder that a mount would stay busy for.
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t holder = 0;
    // This very executable, even when its file was replaced since it started.
    const int spawned = ::posix_spawn(&holder, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(its);
    if (spawned != 0) {
        ::close(ours);
        return std::string("it cannot be started: ") + std::strerror(spawned);
    }

    const Clock::time_point deadline = Clock::now() + kHandOverTimeout;
    std::string answer;
    const bool sent = storage::WriteAll(ours, Encode(formats), storage::RoomUntil(deadline)) && ::shutdown(ours, SHUT_WR) == 0;
    const bool answered = sent && ReadAll(ours, &answer, deadline);
    ::close(ours);
    if (answered && answer == kOwned)
        return {};
    if (!answered) {
        // A holder that does not answer in time is of no use.
        ::kill(holder, SIGTERM);
        return "it did not answer in time";
    }
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer.empty() ? "it ended without a word" : answer;
}

// Serves the formats as the X11 clipboard until another program takes it.
int ServeX11Clipboard(const ClipboardFormats& formats, const std::function<void(const std::string&)>& ready)
{
    int argc = 1;
    char name[] = "tovrimo";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    auto* data = new QMimeData;
    for (const ClipboardFormat& format : formats)
        data->setData(QString::fromStdString(format.mimeType),
                      QByteArray(format.bytes.data(), static_cast<qsizetype>(format.bytes.size())));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    if (!clipboard->ownsClipboard()) {
        ready("the X server did not give it the clipboard");
        return 1;
    }
    QObject::connect(clipboard, &QClipboard::changed, &application, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard())
            QCoreApplication::quit();
    });
    ready({});
    return QGuiApplication::exec();
}

}  // namespace

void KeepClipboardAfterExit()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard())
        return;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data)
        return;
    ClipboardFormats formats;
    for (const QString& type : data->formats()) {
        const QByteArray bytes = data->data(type);
        formats.push_back({type.toStdString(), bytes.toStdString()});
    }
    if (formats.empty())
        return;
    if (platform == QLatin1String("xcb") && X11ClipboardManagerRuns())
        return;  // Qt hands the clipboard to the manager as the application goes
    const std::string why = StartHolder(platform.toStdString(), formats);
    if (!why.empty())
        std::fprintf(stderr, "tovrimo: nothing of ours keeps the copied text after the end: %s\n", why.c_str());
}

std::optional<int> RunAsClipboardHolder()
{
    const char* marker = std::getenv(kHolderMarker);
    if (!marker)
        return std::nullopt;
    const std::string value = marker;
    ::unsetenv(kHolderMarker);
    const std::size_t colon = value.rfind(':');
    const std::string platform = value.substr(0, colon == std::string::npos ? 0 : colon);
    int fd = -1;
    if (colon != std::string::npos && colon + 1 < value.size() &&
        value.find_first_not_of("0123456789", colon + 1) == std::string::npos && value.size() - colon <= 9)
        fd = std::atoi(value.c_str() + colon + 1);
    struct stat found {};
    int type = 0;
    socklen_t typeSize = sizeof type;
    int domain = 0;
    socklen_t domainSize = sizeof domain;
    const bool socket = fd > 2 && ::fstat(fd, &found) == 0 && S_ISSOCK(found.st_mode) &&
                        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_STREAM &&
                        ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainSize) == 0 && domain == AF_UNIX;
    if (!socket || (platform != "xcb" && platform != "wayland")) {
        std::fprintf(stderr, "tovrimo: %s is set, but not by the program; starting as usual\n", kHolderMarker);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_IGN);
    // Started through /proc/self/exe, it would be listed as "exe".
    ::prctl(PR_SET_NAME, "tovrimo", 0, 0, 0);

    // Whatever the holder cannot do, it tells the program, which says it.
    bool answered = false;
    const auto answer = [fd, &answered](const std::string& error) {
        if (answered)
            return;
        answered = true;
        const std::string text = error.empty() ? std::string(kOwned) : error + "\n";
        storage::WriteAll(fd, text, storage::RoomUntil(Clock::now() + kHandOverTimeout));
        ::close(fd);
    };
    std::string encoded;
    const std::optional<ClipboardFormats> formats =
        ReadAll(fd, &encoded, Clock::now() + kHandOverTimeout) ? Decode(encoded) : std::nullopt;
    if (!formats) {
        answer("no text came to it");
        return 1;
    }
    const int exitCode = platform == "wayland" ? ServeWaylandClipboard(*formats, answer)
                                               : ServeX11Clipboard(*formats, answer);
    answer("it ended before it owned the clipboard");
    return exitCode;
}

}  // namespace desktop

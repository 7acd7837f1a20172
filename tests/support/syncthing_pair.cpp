/*
 * Runs two Syncthing engines on the loopback that share one folder. The constructor picks a home,
 * folder, API key and two ports for each side, has syncthing generate keys and a device ID for
 * each, and only once both IDs exist does Start write each side's config.xml naming both devices
 * and launch serve. Any failing step stops setup with a reason in m_why. All later control, from
 * scanning and pausing to waiting for sync, goes through Rest, which sends one HTTP request to a
 * side's REST API with its key; the destructor ends both process groups.
 */
#include "support/syncthing_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support/spawn.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The ID of the one shared folder, written into both configurations and used in every folder
// request.
constexpr const char* kFolderId = "tovrimo";

std::string RandomKey()
{
    // sizeof minus 1 leaves out the string's terminating null, so each of the 32 characters is one
    // of the 62 letters and digits.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string key(32, 'x');
    for (char& c : key)
        c = kAlphabet[device() % (sizeof kAlphabet - 1)];
    return key;
}

// The syncthing executable on PATH, or empty.
std::string FindSyncthing()
{
    const char* path = std::getenv("PATH");
    // Without PATH the usual system folders are searched; an empty entry stands for the current
    // folder.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/syncthing";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Makes text fit inside a double-quoted XML attribute; the folder path is what goes through it.
std::string XmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The engine's environment: its home as HOME (without one it stops at
// once), no default folder, no upgrades, one processor. STMONITORED is what Syncthing's monitor sets for
// the engine it starts: with it, the engine runs in this very process, not
// in a child of a monitor, so that its pid is all there is to stop.
std::vector<std::string> EngineEnvironment(const std::string& home)
{
    return EnvironmentWith({"HOME=" + home, "STNODEFAULTFOLDER=1", "STNOUPGRADE=1", "STMONITORED=yes", "GOMAXPROCS=1"});
}

struct HttpResponse
{
    int status = 0;
    std::string body;
};

// One HTTP/1.0 request to 127.0.0.1:port, which the server answers whole and
// then closes.
std::optional<HttpResponse> Http(int port, const std::string& apiKey, const std::string& method,
                                 const std::string& target, const std::string& body)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // A 20 s limit on each send and recv, so a stalled engine fails the request instead of
    // blocking the test.
    const timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // HTTP/1.0 without keep-alive makes the server close after its reply, so reading until recv
    // gives 0 collects all of it; Content-Length is sent even for an empty body.
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-API-Key: " + apiKey + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    bool sent = true;
    // send may take only part of the buffer, so the rest is sent until none is left or a send
    // fails; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    for (std::string_view rest = request; sent && !rest.empty();) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        sent = n > 0;
        if (sent)
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string reply;
    char buffer[4096];
    // Reading stops at end of stream, an error or the receive timeout; whatever came by then is
    // parsed.
    for (ssize_t n; sent && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const std::size_t headerEnd = reply.find("\r\n\r\n");
    if (!sent || headerEnd == std::string::npos || reply.compare(0, 5, "HTTP/") != 0)
        return std::nullopt;
    HttpResponse response;
    // The status is the number after the first space of the status line, for example 200 from
    // "HTTP/1.1 200 OK".
    response.status = std::atoi(reply.c_str() + reply.find(' ') + 1);
    response.body = reply.substr(headerEnd + 4);
    return response;
}

// No text, or text that is not a JSON object, gives an empty object, so lookups on it give their
// defaults.
QJsonObject JsonObject(const std::optional<std::string>& text)
{
    if (!text)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
}

// Every regular file under a folder with its bytes, but the engine's own.
std::map<std::string, std::string> Files(const std::string& root)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error_code overloads report problems in error instead of throwing, which matters while
    // an engine is writing into the folder.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Entries named as the engine's own (the marker folder, and names starting .syncthing. or
        // ~syncthing~) are skipped, and a folder of that name is not entered.
        if (name == ".stfolder" || name.starts_with(".syncthing.") || name.starts_with("~syncthing~")) {
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        // Keys are paths relative to the root, so the maps of the two folders compare equal when
        // their files and bytes match.
        if (it->is_regular_file(error))
            files[std::filesystem::relative(it->path(), root).string()] = ReadBytes(it->path().string());
    }
    return files;
}

// done is checked first, so it runs at least once even with a zero limit, then every 100 ms until
// it holds or the deadline passes.
template <typename Done>
bool WaitFor(std::chrono::milliseconds limit, Done&& done)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

SyncthingPair::SyncthingPair(std::array<std::string, 2> folders, std::chrono::milliseconds connectLimit)
{
    // Side 0 is named a and side 1 b; each gets its own home and, unless a folder is given, its
    // own folder under m_dir.
    for (int side = 0; side < 2; ++side) {
        Side& s = m_sides[side];
        const std::string name = side == 0 ? "a" : "b";
        s.home = m_dir / ("home-" + name);
        s.folder = folders[side].empty() ? m_dir / ("folder-" + name) : folders[side];
        // The trailing slash lets the marker name be appended directly and is part of the path
        // written into config.xml.
        if (s.folder.back() != '/')
            s.folder += '/';
        s.apiKey = RandomKey();
        s.guiPort = FreePort();
        s.listenPort = FreePort();
        std::filesystem::create_directories(s.home);
        // The marker folder, named in markerName of the configuration, exists before the engine
        // starts.
        std::filesystem::create_directories(s.folder + ".stfolder");
    }
    const std::string program = FindSyncthing();
    // The homes and folders were made before this check, so they exist even when m_why is set
    // here.
    if (program.empty()) {
        m_why = "syncthing is not installed (Debian package syncthing)";
        return;
    }
    // Keys and a device ID for each, then a configuration of ours.
    for (Side& s : m_sides) {
        const std::string log = s.home + "/generate.log";
        // generate writes a config.xml into the home and prints the device ID; its output goes to
        // the log and is read back below.
        const pid_t pid = Spawn(program, {"generate", "--home=" + s.home, "--no-default-folder"},
                                EngineEnvironment(s.home), log);
        int status = -1;
        // A failed spawn, an exit by signal or a non-zero status all stop setup with the last
        // lines of the log.
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            m_why = "syncthing generate failed: " + LastLines(log, 10);
            return;
        }
        const std::string output = ReadBytes(log);
        const std::size_t at = output.find("Device ID: ");
        if (at == std::string::npos) {
            m_why = "syncthing generate gave no device ID: " + output;
            return;
        }
        // 11 is the length of "Device ID: "; the ID runs from there to the end of that line.
        s.deviceId = output.substr(at + 11, output.find_first_of("\r\n", at) - at - 11);
    }
    // Both device IDs are needed before either configuration is written, so starting follows both
    // generates.
    for (int side = 0; side < 2; ++side) {
        if (!Start(side, program))
            return;
    }
    // Both engines may answer on their APIs and still not reach each other; that too fails setup,
    // with both logs.
    if (!WaitConnected(connectLimit))
        m_why = "the two instances did not connect:\n" + Logs();
}

SyncthingPair::~SyncthingPair()
{
    // Each side's group is ended in turn, waiting up to a few seconds for each.
    for (const Side& s : m_sides)
        EndGroup(s.pid);
}

bool SyncthingPair::Start(int side, const std::string& program)
{
    Side& s = m_sides[side];
    const Side& other = m_sides[1 - side];
    // The version of the configuration this syncthing writes, so that it
    // reads ours as its own.
    std::string version = "36";
    {
        const std::string generated = ReadBytes(s.home + "/config.xml");
        // Takes the version number from the generated file, the text after the 24-character prefix
        // up to the next quote; when the prefix is missing the default above stays.
        const std::size_t at = generated.find("<configuration version=\"");
        if (at != std::string::npos)
            version = generated.substr(at + 24, generated.find('"', at + 24) - at - 24);
    }
    // The written configuration replaces the generated one whole: the shared folder with both
    // devices, both devices with fixed addresses, the GUI on guiPort with apiKey, and discovery,
    // relays and NAT off, so each side reaches the other only at its listen address.
    std::ostringstream config;
    config << "<configuration version=\"" << version << "\">\n"
           << "  <folder id=\"" << kFolderId << "\" label=\"DATA\" path=\"" << XmlEscaped(s.folder)
           << "\" type=\"sendreceive\" rescanIntervalS=\"2\" fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\""
              " ignorePerms=\"false\" autoNormalize=\"true\">\n"
           << "    <filesystemType>basic</filesystemType>\n"
           << "    <device id=\"" << s.deviceId << "\"></device>\n"
           << "    <device id=\"" << other.deviceId << "\"></device>\n"
           << "    <minDiskFree unit=\"%\">0</minDiskFree>\n"
           << "    <maxConflicts>-1</maxConflicts>\n"
           << "    <markerName>.stfolder</markerName>\n"
           << "  </folder>\n";
    for (const Side* d : {static_cast<const Side*>(&s), &other}) {
        config << "  <device id=\"" << d->deviceId << "\" name=\"" << (d == &s ? "self" : "other")
               << "\" compression=\"metadata\" introducer=\"false\">\n"
               << "    <address>" << (d == &s ? std::string("dynamic") : "tcp://127.0.0.1:" + std::to_string(d->listenPort))
               << "</address>\n"
               << "    <paused>false</paused>\n"
               << "    <autoAcceptFolders>false</autoAcceptFolders>\n"
               << "  </device>\n";
    }
    config << "  <gui enabled=\"true\" tls=\"false\">\n"
           << "    <address>127.0.0.1:" << s.guiPort << "</address>\n"
           << "    <apikey>" << s.apiKey << "</apikey>\n"
           << "  </gui>\n"
           << "  <options>\n"
           << "    <listenAddress>tcp://127.0.0.1:" << s.listenPort << "</listenAddress>\n"
           << "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
           << "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
           << "    <relaysEnabled>false</relaysEnabled>\n"
           << "    <natEnabled>false</natEnabled>\n"
           << "    <announceLANAddresses>false</announceLANAddresses>\n"
           << "    <urAccepted>-1</urAccepted>\n"
           << "    <crashReportingEnabled>false</crashReportingEnabled>\n"
           << "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
           << "    <startBrowser>false</startBrowser>\n"
           << "    <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
           << "    <setLowPriority>false</setLowPriority>\n"
           << "  </options>\n"
           << "</configuration>\n";
    WriteBytes(s.home + "/config.xml", config.str());

    // With STMONITORED in its environment and --no-restart, the pid stored here is the engine
    // itself.
    s.pid = Spawn(program, {"serve", "--home=" + s.home, "--no-browser", "--no-restart"},
                  EngineEnvironment(s.home), s.home + "/syncthing.log");
    if (s.pid < 0) {
        m_why = "syncthing could not be started";
        return false;
    }
    // Polls the ping endpoint for up to 30 s; also ends early when the engine exits, which waitpid
    // then reaps.
    const bool answers = WaitFor(std::chrono::seconds(30), [&] {
        return JsonObject(Rest(side, "GET", "/rest/system/ping")).value("ping").toString() == "pong" ||
               ::waitpid(s.pid, nullptr, WNOHANG) == s.pid;
    });
    // Signal 0 only checks that the engine still exists; one reaped above is gone, so an engine
    // that exited fails here.
    if (!answers || ::kill(s.pid, 0) != 0) {
        m_why = "syncthing did not answer on its REST API:\n" + Logs();
        return false;
    }
    return true;
}

std::optional<std::string> SyncthingPair::Rest(int side, const std::string& method, const std::string& target,
                                               const std::string& body) const
{
    const Side& s = m_sides[side];
    const auto response = Http(s.guiPort, s.apiKey, method, target, body);
    // A failed connection or send, an unreadable reply, or any status outside 200 to 299 gives
    // nothing; the body comes back only on success.
    if (!response || response->status < 200 || response->status >= 300)
        return std::nullopt;
    return response->body;
}

bool SyncthingPair::WaitConnected(std::chrono::milliseconds limit) const
{
    // Connected means each side's connections list holds the other's device ID with connected
    // true; polled until both hold or the limit passes.
    return WaitFor(limit, [this] {
        for (int side = 0; side < 2; ++side) {
            const QJsonObject connections = JsonObject(Rest(side, "GET", "/rest/system/connections"))["connections"].toObject();
            const QString other = QString::fromStdString(m_sides[1 - side].deviceId);
            if (!connections[other].toObject()["connected"].toBool())
                return false;
        }
        return true;
    });
}

bool SyncthingPair::Scan(int side) const
{
    // Asks the side to rescan the folder now rather than at its 2 s rescan interval; true when the
    // API accepted the request.
    return Rest(side, "POST", std::string("/rest/db/scan?folder=") + kFolderId).has_value();
}

bool SyncthingPair::WaitInSync(std::chrono::milliseconds limit) const
{
    // Results of these scans are ignored; the loop below decides.
    Scan(0);
    Scan(1);
    int inSyncTimes = 0;
    return WaitFor(limit, [&] {
        bool inSync = true;
        for (int side = 0; side < 2 && inSync; ++side) {
            const QJsonObject status =
                JsonObject(Rest(side, "GET", std::string("/rest/db/status?folder=") + kFolderId));
            const QJsonObject completion = JsonObject(Rest(
                side, "GET", std::string("/rest/db/completion?folder=") + kFolderId + "&device=" + m_sides[1 - side].deviceId));
            // A side counts as in sync when idle, needing 0 items (a missing field reads as -1)
            // and reporting the other device 100 complete.
            inSync = status["state"].toString() == "idle" && status["needTotalItems"].toInt(-1) == 0 &&
                     completion["completion"].toDouble() == 100;
        }
        // Equal files on both sides are required too, compared only once both sides passed the
        // checks above.
        inSync = inSync && Files(m_sides[0].folder) == Files(m_sides[1].folder);
        // Two agreeing checks in a row, 100 ms apart, are needed, so one passing moment between
        // changes does not end the wait.
        inSyncTimes = inSync ? inSyncTimes + 1 : 0;
        return inSyncTimes >= 2;
    });
}

// The folder is paused on both sides rather than the devices: a paused
// device refuses the other's connection, and the other then waits its
// reconnection interval (20 s and more) before it tries again.
bool SyncthingPair::Pause() const
{
    // Both sides are attempted even when one fails; the result is true only when both PATCH
    // requests succeed.
    bool paused = true;
    for (int side = 0; side < 2; ++side)
        paused &= Rest(side, "PATCH", std::string("/rest/config/folders/") + kFolderId, R"({"paused": true})").has_value();
    return paused;
}

bool SyncthingPair::Resume(std::chrono::milliseconds limit) const
{
    bool resumed = true;
    for (int side = 0; side < 2; ++side)
        resumed &= Rest(side, "PATCH", std::string("/rest/config/folders/") + kFolderId, R"({"paused": false})").has_value();
    // WaitConnected runs only when both PATCH requests succeeded.
    return resumed && WaitConnected(limit);
}

std::string SyncthingPair::Logs() const
{
    std::string logs;
    // The last 30 lines of each side's serve log, each under a header line with its path.
    for (const Side& s : m_sides)
        logs += "--- " + s.home + "/syncthing.log\n" + LastLines(s.home + "/syncthing.log", 30);
    return logs;
}

}  // namespace testing_support

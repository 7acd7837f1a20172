#include "storage/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "storage/files.h"

namespace storage {

namespace {

std::string g_settingsPath;
std::string g_dataPath;

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDataName(std::string_view name)
{
    constexpr std::string_view kData = "DATA";
    return name.size() == kData.size() && std::equal(name.begin(), name.end(), kData.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
}

// The data directory in `parent`: the folder DATA, or where there is none,
// a folder whose name differs from it in letter case alone (Data, data), as
// one carried over from Windows may be named, since Windows does not tell
// them apart. Of several, the first in byte order, the same at every start.
// Empty when there is none.
std::string FindDataFolder(const std::string& parent)
{
    const std::string exact = parent + "/DATA";
    if (IsDirectory(exact))
        return exact;
    DIR* folder = ::opendir(parent.empty() ? "/" : parent.c_str());
    if (!folder)
        return {};
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        if (IsDataName(entry->d_name) && IsDirectory(parent + "/" + entry->d_name))
            found.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    if (found.empty())
        return {};
    return parent + "/" + *std::min_element(found.begin(), found.end());
}

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

// $XDG_DATA_HOME when it is set to an absolute path, else ~/.local/share.
std::string UserDataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return xdg;
    const std::string home = HomeDirectory();
    return home.empty() ? std::string() : home + "/.local/share";
}

// Creates path and the folders above it that are missing, each with mode
// 0700. Gives the error of the step that failed, or 0.
int MakeDirectories(const std::string& path)
{
    if (IsDirectory(path))
        return 0;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty() || IsDirectory(part))
            continue;
        if (::mkdir(part.c_str(), 0700) != 0 && !(errno == EEXIST && IsDirectory(part)))
            return errno == EEXIST ? ENOTDIR : errno;
    }
    return 0;
}

struct Location
{
    std::string path;  // ends with '/'
    bool besideProgram = false;
};

// Beside the program when a data directory is there (or when there is no
// per-user location at all), else in the per-user location.
Location Locate(const std::string& programDirectory)
{
    if (const std::string portable = FindDataFolder(programDirectory); !portable.empty())
        return {portable + "/", true};
    const std::string base = UserDataHome();
    if (base.empty())
        return {programDirectory + "/DATA/", true};
    const std::string own = base + "/tovrimo";
    const std::string installed = FindDataFolder(own);
    return {(installed.empty() ? own + "/DATA" : installed) + "/", false};
}

}  // namespace

std::string ProgramDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            LogFailure("cannot find the program in", "/proc/self/exe", errno);
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            const std::string exe(buffer.data(), static_cast<std::size_t>(n));
            const auto slash = exe.rfind('/');
            return slash == std::string::npos ? std::string() : exe.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string DataDirectoryFor(const std::string& programDirectory)
{
    return Locate(programDirectory).path;
}

std::string ChooseDataDirectory(const std::string& programDirectory)
{
    const Location location = Locate(programDirectory);
    if (location.besideProgram) {
        // Never made there: the portable layout is the user's choice.
        if (!IsDirectory(location.path))
            LogFailure("cannot find a home for the data directory", "$HOME", ENOENT);
        return location.path;
    }
    if (const int error = MakeDataDirectory(location.path); error != 0)
        LogFailure("cannot create the data directory", location.path.substr(0, location.path.size() - 1), error);
    return location.path;
}

int MakeDataDirectory(const std::string& dataDirectory)
{
    std::string path = dataDirectory;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return MakeDirectories(path);
}

void InitPaths()
{
    g_dataPath = ChooseDataDirectory(ProgramDirectory());
    g_settingsPath = g_dataPath + "peizhi.ini";
}

void ReleasePaths()
{
    g_settingsPath.clear();
    g_settingsPath.shrink_to_fit();
    g_dataPath.clear();
    g_dataPath.shrink_to_fit();
}

const std::string& SettingsPath()
{
    return g_settingsPath;
}

const std::string& DataPath()
{
    return g_dataPath;
}

}  // namespace storage

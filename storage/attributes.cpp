#include "storage/attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "storage/filesystems.h"

namespace storage {

namespace {

// Whether a file system says that it keeps no extended attributes at all.
bool WithoutAttributes(int error)
{
    return error == ENOTSUP || error == ENOSYS;
}

// The names of the file's extended attributes, those this process may see;
// none on a file system without them. Nothing when they cannot be listed.
std::optional<std::vector<std::string>> AttributeNames(int fd)
{
    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return WithoutAttributes(errno) ? std::optional<std::vector<std::string>>(std::in_place)
                                            : std::nullopt;
        if (size == 0)
            return std::vector<std::string>{};
        names.resize(static_cast<std::size_t>(size));
        const ssize_t n = ::flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE)  // grew meanwhile: ask again
            return std::nullopt;
    }
    std::vector<std::string> list;
    for (std::size_t begin = 0; begin < names.size();) {
        const std::size_t end = names.find('\0', begin);
        list.push_back(names.substr(begin, end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return list;
}

std::optional<std::string> AttributeValue(int fd, const std::string& name)
{
    std::string value;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return std::nullopt;
        if (size == 0)
            return value;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

}  // namespace

bool CopyAttributes(int from, const struct stat& old, int to)
{
    struct stat now {};
    if (::fstat(to, &now) != 0)
        return false;
    // First the owner: a change of owner takes privileges away that the
    // attributes and the mode then give back.
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        const uid_t uid = now.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
        const gid_t gid = now.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
        if (::fchown(to, uid, gid) != 0)
            return false;
    }

    const bool none = !AttributesMayBeListed(to);
    const auto names = none ? std::optional<std::vector<std::string>>(std::in_place) : AttributeNames(from);
    const auto given = none ? std::optional<std::vector<std::string>>(std::in_place) : AttributeNames(to);
    if (!names || !given)
        return false;
    for (const std::string& name : *names) {
        const auto value = AttributeValue(from, name);
        if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
    for (const std::string& name : *given) {
        if (std::find(names->begin(), names->end(), name) == names->end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    }

    // The mode last: it also sets the ACL's mask, as it is on the old file.
    // Some network file systems show every file with one mode and refuse to
    // change it: one that is right already is left as it is.
    if (::fstat(to, &now) != 0)
        return false;
    if ((now.st_mode & 07777) != (old.st_mode & 07777) && (::fchmod(to, old.st_mode & 07777) != 0 || ::fstat(to, &now) != 0))
        return false;
    // A set-group-ID bit is dropped silently for a group we are not in.
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777);
}

}  // namespace storage

/*
 * Finds the type of the file system holding an open descriptor by matching its device numbers
 * against /proc/self/mountinfo, and answers two questions by comparing that type with smbnetfs.
 * Each call reads the mount table again; an unreadable descriptor or table gives an empty type,
 * which counts as not smbnetfs.
 */
#include "storage/filesystems.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace storage {

namespace {

constexpr const char* kSmbnetfs = "fuse.smbnetfs";

}  // namespace

std::string FileSystemType(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    // Device 8, 1 gives "8:1", the form of the table's third field.
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return {};
    // Fields: id, parent, major:minor, root, mount point, options, optional
    // fields up to "-", then the type.
    std::string type;
    char* line = nullptr;
    std::size_t room = 0;
    while (type.empty() && ::getline(&line, &room, table) > 0) {
        std::istringstream fields(line);
        std::string id, parent, numbers, field;
        if (!(fields >> id >> parent >> numbers) || numbers != device)
            continue;
        // Optional fields, any number of them, end at "-"; the type follows it.
        while (fields >> field && field != "-") {
        }
        fields >> type;
    }
    std::free(line);
    std::fclose(table);
    return type;
}

bool ExclusiveCreateHolds(int fd)
{
    return FileSystemType(fd) != kSmbnetfs;
}

bool AttributesMayBeListed(int fd)
{
    return FileSystemType(fd) != kSmbnetfs;
}

}  // namespace storage

#pragma once

// Faults of the file system around a data directory, each with a way to
// bring it about and to take it away again: a full disk, read-only files and
// folders, files that are folders or named pipes, files that cannot be read,
// links that another user put into a shared data directory, and file
// systems that refuse to rename or to flush. The storage tests meet them
// with the writes themselves, the program tests with the user's actions.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/throwaway_user.h"
#include "support/fs_refusals.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace testing_support {

// Which writes a fault stops.
enum FaultedWrites { kEntryWrite = 1, kSettingsWrite = 2, kBothWrites = 3 };

struct FaultPlace
{
    Tmpfs& home;       // a tmpfs when the test runs as root
    std::string data;  // the data directory, with a trailing '/'
    std::string entryFile;
    std::string settingsFile;
    // Another user, for the faults that need one.
    std::unique_ptr<ThrowawayUser> stranger = nullptr;
};

// What the writes do under a fault.
enum class Outcome
{
    // They fail: one line on standard error each, and nothing on disk
    // changes.
    kRefused,
    // They succeed without a word, into the file itself: its inode stays.
    kWrittenInPlace,
    // The new content is in place, but the save cannot be known to be on
    // disk: it fails with one line, and is written again later.
    kWrittenButFailed,
    // They succeed without a word, by a new file in the old one's place.
    kReplaced,
    // The same, with one line: the new file lacks what the old one had
    // besides its bytes.
    kReplacedWithoutAttributes,
};

struct Fault
{
    const char* name;
    FaultedWrites writes;
    // Brings the fault about; gives why it cannot be made here, or nothing.
    std::function<std::string(FaultPlace&)> make;
    std::function<void(FaultPlace&)> remove;
    bool withoutFilePrivileges = false;  // root's privilege would hide the fault
    // The running program meets it from its start on: the data directory is
    // chosen then.
    bool beforeStart = false;
    Outcome outcome = Outcome::kRefused;
    // The kind of call refused by tools/fs_refusals.cpp, for the faults it
    // brings about: the test checks that the writes met it.
    const char* refusedCall = nullptr;
    // While it lasts, the entry file reads as a missing one: a folder
    // without entries.
    bool entriesGone = false;
};

// Names the fault in test listings, instead of its bytes.
inline void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

inline void ChangeMode(const std::string& path, mode_t mode)
{
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Puts a named pipe in place of the file at path, which is kept aside.
inline void MakeFifo(const std::string& path)
{
    std::filesystem::rename(path, path + ".saved-by-test");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Takes away what took the file's place at path, and gives the file back:
// once the fault is gone, the file is what it was.
inline void PutFileBack(const std::string& path)
{
    std::filesystem::remove_all(path);
    std::filesystem::rename(path + ".saved-by-test", path);
}

// Everything under a folder: each name with its kind and, for files, bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto status = std::filesystem::symlink_status(entry.path());
        std::string& what = tree[entry.path().string()];
        what = std::to_string(static_cast<int>(status.type())) + " " +
               std::to_string(static_cast<unsigned>(status.permissions()));
        if (status.type() == std::filesystem::file_type::regular)
            what += " " + ReadBytes(entry.path());
    }
    return tree;
}

// Puts a link to target at path, in place of the file there, which is kept
// aside. owner is the link's owner, or nothing for ours.
inline std::string PutLinkInstead(const std::string& path, const std::string& target, const ThrowawayUser* owner)
{
    std::filesystem::rename(path, path + ".saved-by-test");
    std::filesystem::create_symlink(target, path);
    if (owner && ::lchown(path.c_str(), owner->Uid(), owner->Gid()) != 0)
        return "cannot give the link to another user";
    return {};
}

// A file of ours outside the data directory, with the same bytes as path.
inline std::string CopyOfOurs(const std::string& path, const std::string& copy)
{
    WriteBytes(copy, ReadBytes(path));
    return copy;
}

// Takes the link away, and the target, and gives path back its file.
inline void TakeLinkAway(const std::string& path, const std::string& target)
{
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".saved-by-test", path);
    std::filesystem::remove(target);
}

// Another user for the fault, or why there is none.
inline std::string MakeStranger(FaultPlace& p)
{
    p.stranger = std::make_unique<ThrowawayUser>();
    return p.stranger->Made() ? std::string() : p.stranger->Why();
}

// The file system refuses a kind of call until the fault is taken away.
inline std::string Refuse(const char* kinds)
{
    ::setenv("TOVRIMO_REFUSE", kinds, 1);
    return {};
}

inline const std::vector<Fault> kFileSystemFaults = {
    {"DiskFull", kBothWrites,
     [](FaultPlace& p) -> std::string {
         if (!p.home.mounted())
             return "a full disk needs a tmpfs of its own: " + p.home.why();
         // Fill the small file system up to its last byte.
         std::FILE* filler = std::fopen((p.home / "filler").c_str(), "wb");
         const std::string block(4096, 'f');
         while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
         }
         std::fclose(filler);
         return {};
     },
     [](FaultPlace& p) { std::filesystem::remove(p.home / "filler"); }},
    {"ReadOnlyEntryFile", kEntryWrite,
     [](FaultPlace& p) -> std::string {
         ChangeMode(p.entryFile, 0444);
         return {};
     },
     [](FaultPlace& p) { ChangeMode(p.entryFile, 0644); }},
    {"ReadOnlySettingsFile", kSettingsWrite,
     [](FaultPlace& p) -> std::string {
         ChangeMode(p.settingsFile, 0444);
         return {};
     },
     [](FaultPlace& p) { ChangeMode(p.settingsFile, 0644); }},
    {"ReadOnlyDataDirectory", kBothWrites,
     [](FaultPlace& p) -> std::string {
         // Root writes into a folder of mode 0555, but not into a read-only
         // file system.
         if (p.home.mounted())
             return p.home.setReadOnly(true) ? std::string() : "remounting read-only failed";
         ChangeMode(p.data, 0555);
         if (::access(p.data.c_str(), W_OK) == 0)
             return "this user may write into read-only folders, and " + p.home.why();
         return {};
     },
     [](FaultPlace& p) {
         if (p.home.mounted())
             ASSERT_TRUE(p.home.setReadOnly(false));
         else
             ChangeMode(p.data, 0700);
     }},
    {"DataIsARegularFile", kBothWrites,
     [](FaultPlace& p) -> std::string {
         std::filesystem::remove_all(p.data);
         WriteBytes(p.data.substr(0, p.data.size() - 1), "not a folder");
         return {};
     },
     [](FaultPlace& p) {
         std::filesystem::remove(p.data.substr(0, p.data.size() - 1));
         std::filesystem::create_directory(p.data);
     },
     false, true},
    {"EntryFileIsADirectory", kEntryWrite,
     [](FaultPlace& p) -> std::string {
         std::filesystem::rename(p.entryFile, p.entryFile + ".saved-by-test");
         std::filesystem::create_directory(p.entryFile);
         WriteBytes(p.entryFile + "/inside", "kept");
         return {};
     },
     [](FaultPlace& p) { PutFileBack(p.entryFile); }},
    {"SettingsFileIsADirectory", kSettingsWrite,
     [](FaultPlace& p) -> std::string {
         std::filesystem::rename(p.settingsFile, p.settingsFile + ".saved-by-test");
         std::filesystem::create_directory(p.settingsFile);
         return {};
     },
     [](FaultPlace& p) { PutFileBack(p.settingsFile); }},
    {"UnreadableSettingsFile", kSettingsWrite,
     [](FaultPlace& p) -> std::string {
         ChangeMode(p.settingsFile, 0000);
         return {};
     },
     [](FaultPlace& p) { ChangeMode(p.settingsFile, 0644); }, true},
    // A folder whose file could not be read shows empty: writing over the
    // file would lose what it holds, even where its mode allows the write.
    {"WritableButUnreadableEntryFile", kEntryWrite,
     [](FaultPlace& p) -> std::string {
         ChangeMode(p.entryFile, 0200);
         return {};
     },
     [](FaultPlace& p) { ChangeMode(p.entryFile, 0644); }, true},
    // Reading a named pipe would wait for a writer that never comes.
    {"FilesAreNamedPipes", kBothWrites,
     [](FaultPlace& p) -> std::string {
         MakeFifo(p.entryFile);
         MakeFifo(p.settingsFile);
         return {};
     },
     [](FaultPlace& p) {
         PutFileBack(p.entryFile);
         PutFileBack(p.settingsFile);
     }},
    // Another user put a link in the shared data directory, in place of a
    // file, pointing at a file of ours (as it could at ~/.bashrc): writing
    // through it would put text of their choosing there.
    {"EntryFileIsAnotherUsersLink", kEntryWrite,
     [](FaultPlace& p) -> std::string {
         if (std::string why = MakeStranger(p); !why.empty())
             return why;
         return PutLinkInstead(p.entryFile, CopyOfOurs(p.entryFile, p.home / "ours.txt"), p.stranger.get());
     },
     [](FaultPlace& p) { TakeLinkAway(p.entryFile, p.home / "ours.txt"); }},
    {"SettingsFileIsAnotherUsersLink", kSettingsWrite,
     [](FaultPlace& p) -> std::string {
         if (std::string why = MakeStranger(p); !why.empty())
             return why;
         return PutLinkInstead(p.settingsFile, CopyOfOurs(p.settingsFile, p.home / "ours.ini"), p.stranger.get());
     },
     [](FaultPlace& p) { TakeLinkAway(p.settingsFile, p.home / "ours.ini"); }},
    // A link of ours, but to another user's file, which anyone may write.
    {"EntryFileLinksToAnotherUsersFile", kEntryWrite,
     [](FaultPlace& p) -> std::string {
         if (std::string why = MakeStranger(p); !why.empty())
             return why;
         const std::string theirs = p.home / "theirs.txt";
         WriteBytes(theirs, "their own text");
         if (::chown(theirs.c_str(), p.stranger->Uid(), p.stranger->Gid()) != 0 || ::chmod(theirs.c_str(), 0666) != 0)
             return "cannot give the file to another user";
         return PutLinkInstead(p.entryFile, theirs, nullptr);
     },
     [](FaultPlace& p) { TakeLinkAway(p.entryFile, p.home / "theirs.txt"); }},
    // A link that leads nowhere stays a link: a write does not put a file in
    // its place.
    {.name = "EntryFileIsADanglingLink",
     .writes = kEntryWrite,
     .make = [](FaultPlace& p) -> std::string { return PutLinkInstead(p.entryFile, p.home / "gone/0.txt", nullptr); },
     .remove = [](FaultPlace& p) { TakeLinkAway(p.entryFile, p.home / "gone/0.txt"); },
     .entriesGone = true},
    {"SettingsFileIsADanglingLink", kSettingsWrite,
     [](FaultPlace& p) -> std::string { return PutLinkInstead(p.settingsFile, p.home / "gone.ini", nullptr); },
     [](FaultPlace& p) { TakeLinkAway(p.settingsFile, p.home / "gone.ini"); }},
    // Some network and FUSE file systems refuse to rename over a file, or to
    // flush one: the content is written into the file itself.
    {.name = "RenameRefused",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("rename"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kWrittenInPlace,
     .refusedCall = "rename"},
    {.name = "FileSyncRefused",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("file-sync"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kWrittenInPlace,
     .refusedCall = "file-sync"},
    // The flush of the folder fails after the rename: the save is not known
    // to be on disk.
    {.name = "FolderSyncFails",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("folder-sync"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kWrittenButFailed,
     .refusedCall = "folder-sync"},
    // Shares that open no file that is there for writing (GNOME's gvfs): a
    // new file renamed over it does, silently.
    {.name = "WriteOpenRefused",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("write-open"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kReplaced,
     .refusedCall = "write-open"},
    // A listing of extended attributes that fails: the new file could not
    // be made like the old one, and the content goes into the file itself.
    {.name = "AttributeListingFails",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("xattr-list"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kWrittenInPlace,
     .refusedCall = "xattr-list"},
    // Both: the content still goes in whole, by a new file without them,
    // and one line says so.
    {.name = "WriteOpenRefusedAndAttributeListingFails",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("write-open,xattr-list"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kReplacedWithoutAttributes,
     .refusedCall = "xattr-list"},
    // A rename over the file that takes the old one away and then fails:
    // the new file goes in its place all the same.
    {.name = "RenameFailsAfterRemovingTheOldFile",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("rename-drops"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kReplaced,
     .refusedCall = "rename-drops"},
    // Neither a rename over the file nor a write into it: nothing can be
    // written.
    {.name = "WriteOpenAndRenameRefused",
     .writes = kBothWrites,
     .make = [](FaultPlace&) { return Refuse("write-open,rename"); },
     .remove = [](FaultPlace&) { ::unsetenv("TOVRIMO_REFUSE"); },
     .outcome = Outcome::kRefused,
     .refusedCall = "write-open"},
};

}  // namespace testing_support

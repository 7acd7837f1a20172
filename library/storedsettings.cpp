/*
 * Keeps the settings file and the folder tabs in step, with several copies of the program writing
 * the same file. Store merges new keys into m_pending, takes the data lock and, when it may write,
 * first runs CatchUp so the tabs follow what another copy wrote, then writes the pending keys in
 * order. When the lock is busy, m_waits tries again later with no new keys. m_stamp holds the file
 * as this object last read or wrote it, so a file that still matches it is skipped without reading
 * it again. m_pendingAdds counts tabs the user appended whose count is not yet in the file.
 */
#include "library/storedsettings.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "library/merge.h"
#include "library/program.h"
#include "storage/datalock.h"
#include "storage/files.h"
#include "storage/numbers.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "ui/foldertabs.h"

namespace library {

namespace {

// Whether a write whose result was false still put the new content in
// place (only its flush failed): its stamp tells.
bool InPlace(const storage::FileStamp& stamp)
{
    return stamp.state == storage::FileStamp::State::kPresent;
}

}  // namespace

StoredSettings::StoredSettings(ui::FolderTabs& tabs)
    : m_tabs(tabs)
    , m_waits([this] { Store({}); })
{
}

void StoredSettings::Shown(const storage::FileStamp& stamp)
{
    m_stamp = stamp;
}

void StoredSettings::FolderAdded()
{
    // Several adds made while the count key is pending merge into that one key, and m_pendingAdds
    // keeps how many there were.
    ++m_pendingAdds;
    Store({{Key::Kind::FolderCount, 0, {}, 0}});
}

void StoredSettings::StoreFolderName(int folder, std::string name)
{
    Store({{Key::Kind::FolderName, folder, std::move(name), 0}});
}

void StoredSettings::StoreWindowSize(int width, int height)
{
    Store({{Key::Kind::WindowWidth, 0, {}, width}, {Key::Kind::WindowHeight, 0, {}, height}});
}

void StoredSettings::Store(std::vector<Key> keys)
{
    for (Key& key : keys) {
        const auto pending = std::find_if(m_pending.begin(), m_pending.end(), [&key](const Key& k) {
            // A name matches only the name of the same folder, and every other kind matches its
            // own kind. A second name for folder 2 replaces the first in its old place, so the
            // order of failures stays as it was.
            return k.kind == key.kind && (k.kind != Key::Kind::FolderName || k.folder == key.folder);
        });
        if (pending == m_pending.end())
            m_pending.push_back(std::move(key));
        else
            *pending = std::move(key);
    }
    const storage::DataLock lock(storage::DataPath(), m_waits.Wait());
    if (!lock.mayWrite()) {
        m_waits.Waiting(lock, storage::SettingsPath());
        return;
    }
    // Catching up first means the count and the names are written over the file as another copy
    // left it.
    CatchUp();
    WritePending();
    if (!m_pending.empty() && TakenOver(lock))
        m_waits.Waiting(lock, storage::SettingsPath());
}

bool StoredSettings::Write(const Key& key)
{
    storage::FileStamp stamp;
    bool written = false;
    switch (key.kind) {
    case Key::Kind::FolderCount: {
        // Counted on the file as it is now: folders another copy added
        // meanwhile keep their indexes, and ours come after them.
        const std::int32_t before = m_tabs.TabCount() - m_pendingAdds;
        std::int32_t count = 0;
        written = storage::WriteSettingFrom(
            storage::kFolderCountKey,
            [&](std::string_view stored) {
                count = CountAfterAddingFolder(storage::TextToInteger(stored), before, m_pendingAdds);
                return storage::IntegerToText(count);
            },
            &stamp);
        if (written || InPlace(stamp)) {
            m_pendingAdds = 0;
            // Our own tabs are already shown, so only folders another copy added meanwhile are
            // appended here.
            AppendTabsFor(count, 0);
        }
        break;
    }
    case Key::Kind::FolderName:
        written = storage::WriteSetting(storage::FolderNameKey(key.folder), key.name, &stamp);
        break;
    case Key::Kind::WindowWidth:
        written = storage::WriteSettingNumber(storage::kWindowWidthKey, key.size, &stamp);
        break;
    case Key::Kind::WindowHeight:
        written = storage::WriteSettingNumber(storage::kWindowHeightKey, key.size, &stamp);
        break;
    }
    // The stamp is taken over only when the new content is in place, so the next look does not
    // read our own write back as another copy's change.
    if (written || InPlace(stamp))
        m_stamp = stamp;
    return written;
}

void StoredSettings::WritePending()
{
    // find_if stops at the first failure, so no later key is tried out of order. With three
    // pending keys where the second fails, only the first is removed.
    const auto failed = std::find_if(m_pending.begin(), m_pending.end(), [this](const Key& key) { return !Write(key); });
    m_pending.erase(m_pending.begin(), failed);
}

void StoredSettings::WriteAllPending()
{
    // The retry is stopped first so that it cannot fire once the program is ending.
    m_waits.Stop();
    if (m_pending.empty())
        return;
    const storage::DataLock lock(storage::DataPath(), LastWait());
    if (!lock.mayWrite())
        std::fprintf(stderr, "tovrimo: cannot write what is pending before the end: %s\n", lock.WhyBusy().c_str());
    else
        WritePending();
    // Cleared even when the lock was refused: nothing is tried after this.
    m_pending.clear();
}

bool StoredSettings::NamePending(int folder) const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [folder](const Key& key) {
        return key.kind == Key::Kind::FolderName && key.folder == folder;
    });
}

void StoredSettings::AppendTabsFor(std::int32_t count, std::int32_t ours)
{
    const std::int32_t wanted = FoldersToRestore(count) + ours;
    if (m_tabs.TabCount() >= wanted)
        return;
    std::vector<std::string> keys;
    // Only the indexes from the current tab count up to wanted are read, and the names are
    // appended in that order.
    for (std::int32_t i = m_tabs.TabCount(); i < wanted; ++i)
        keys.push_back(storage::FolderNameKey(i));
    for (std::string& name : storage::ReadSettings(keys))
        m_tabs.AppendTab(std::move(name));
}

void StoredSettings::ShowChangesOnDisk()
{
    const std::string& path = storage::SettingsPath();
    if (path.empty() || !storage::ChangedSince(path, m_stamp))
        return;
    // Read while no other copy writes; one that holds the lock long is
    // followed at the next look.
    const storage::DataLock lock(storage::DataPath());
    if (lock.mayWrite())
        CatchUp();
}

void StoredSettings::CatchUp()
{
    const std::string& path = storage::SettingsPath();
    if (path.empty() || !storage::ChangedSince(path, m_stamp))
        return;
    // A file that is gone tells nothing to follow; one that cannot be read
    // is for the next write to report.
    if (const int error = storage::CheckReadable(path); error != 0) {
        if (storage::IsMissing(error))
            m_stamp = storage::MissingFileStamp();
        return;
    }
    const int shown = m_tabs.TabCount();
    // The count is at index 0 and the name of folder i is at i + 1.
    std::vector<std::string> keys{std::string(storage::kFolderCountKey)};
    for (int i = 0; i < shown; ++i)
        keys.push_back(storage::FolderNameKey(i));
    storage::FileStamp stamp;
    const std::vector<std::string> values = storage::ReadSettings(keys, &stamp);
    // The read failed: the old stamp is kept so that the next look tries again.
    if (stamp.state == storage::FileStamp::State::kUnknown)
        return;
    m_stamp = stamp;
    for (int i = 0; i < shown; ++i) {
        const std::string& name = values[static_cast<std::size_t>(i) + 1];
        // A name whose own write is pending is newer than the file and is left as it is.
        if (!NamePending(i) && m_tabs.TabName(i) != name)
            m_tabs.SetTabName(i, name);
    }
    // Folders another copy added come before ours that are not counted yet.
    const std::int32_t stored = storage::TextToInteger(values.front());
    // For example, 5 tabs shown with 1 pending add means 4 tabs are on file; a stored count of 6
    // then means another copy added folders.
    if (stored > shown - m_pendingAdds)
        AppendTabsFor(stored, m_pendingAdds);
}

}  // namespace library

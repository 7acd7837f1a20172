#include "library/pendingwrites.h"

#include <algorithm>
#include <cstdio>

#include "storage/entries.h"
#include "storage/settings.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"

namespace library {

namespace {

bool SameKey(const SettingKey& a, const SettingKey& b)
{
    return a.kind == b.kind && (a.kind != SettingKey::Kind::FolderName || a.folder == b.folder);
}

}  // namespace

PendingWrites::PendingWrites(ui::MainWindow& window)
    : m_window(window)
{
}

void PendingWrites::FolderShown(int folder, const storage::FolderFile& file)
{
    m_shownFolder = folder;
    m_shownUnreadable = file.unreadable;
    m_folderPending = false;
}

void PendingWrites::SaveFolder()
{
    // The list lacks what the file holds; writing it would throw that away,
    // even once the file can be read again.
    if (m_shownUnreadable) {
        std::fprintf(stderr, "tovrimo: will not write folder %d: its file could not be read when it was opened\n",
                     m_shownFolder);
        return;
    }
    // The rows go to the file as they are, without a copy or a decode; a
    // failure has been reported on standard error.
    m_folderPending = !storage::WriteEntryFile(m_shownFolder, m_window.entryList().Rows());
}

void PendingWrites::WritePendingFolder()
{
    if (!m_folderPending)
        return;
    // Whatever comes of it, the rows leave the list now.
    m_folderPending = false;
    storage::WriteEntryFile(m_shownFolder, m_window.entryList().Rows());
}

void PendingWrites::SaveSettings(std::initializer_list<SettingKey> keys)
{
    for (const SettingKey& key : keys) {
        if (std::none_of(m_pendingKeys.begin(), m_pendingKeys.end(),
                         [&key](const SettingKey& k) { return SameKey(k, key); }))
            m_pendingKeys.push_back(key);
    }
    WritePendingKeys();
}

void PendingWrites::WriteAllPending()
{
    WritePendingFolder();
    WritePendingKeys();
}

bool PendingWrites::WriteKey(const SettingKey& key)
{
    const ui::FolderTabs& tabs = m_window.folderTabs();
    switch (key.kind) {
    case SettingKey::Kind::FolderCount:
        return storage::WriteSettingNumber(storage::kFolderCountKey, tabs.TabCount());
    case SettingKey::Kind::FolderName:
        return storage::WriteSetting(storage::FolderNameKey(key.folder), tabs.TabName(key.folder));
    case SettingKey::Kind::WindowWidth:
        return storage::WriteSettingNumber(storage::kWindowWidthKey, m_window.frame().OuterWidth());
    case SettingKey::Kind::WindowHeight:
        return storage::WriteSettingNumber(storage::kWindowHeightKey, m_window.frame().OuterHeight());
    }
    return false;
}

void PendingWrites::WritePendingKeys()
{
    const auto failed = std::find_if(m_pendingKeys.begin(), m_pendingKeys.end(),
                                     [this](const SettingKey& key) { return !WriteKey(key); });
    m_pendingKeys.erase(m_pendingKeys.begin(), failed);
}

}  // namespace library

#include "library/program.h"

#include <QItemSelectionModel>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "library/datawatch.h"
#include "library/promotion.h"
#include "storage/datalock.h"
#include "storage/entries.h"
#include "storage/files.h"
#include "storage/paths.h"
#include "storage/settings.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"
#include "ui/promotionlabel.h"

namespace library {

namespace {

// Below this stored width the window opens at the fallback size.
constexpr int kUsableWidth = 500;
constexpr int kFallbackWidth = 700;
constexpr int kFallbackHeight = 400;

// The folder count comes from a file that anyone can edit, and a count near
// 2^31 would ask for two billion tabs. Up to this many folders the count is
// taken as it stands; a user adds folders one at a time and will not have
// made more.
constexpr std::int32_t kCountTakenAsStored = 10'000;
// Beyond it, only as many folders as the data shows: the highest folder
// that has a name or an entry file, and all before it. No folder that holds
// anything is lost, up to this many in all.
constexpr std::int32_t kMaxFolders = 100'000;

}  // namespace

std::int32_t FoldersToRestore(std::int32_t count)
{
    if (count <= kCountTakenAsStored)
        return count;
    const std::int32_t used =
        std::max(storage::HighestNamedFolder(), storage::HighestFolderWithEntryFile()) + 1;
    const std::int32_t restored = std::min({count, std::max(kCountTakenAsStored, used), kMaxFolders});
    std::fprintf(stderr, "tovrimo: the settings file counts %d folders; restoring %d\n", count, restored);
    return restored;
}

Program::Program()
    : m_window(std::make_unique<ui::MainWindow>())
    , m_folder(m_window->entryList())
    , m_settings(m_window->folderTabs())
    , m_watch(std::make_unique<DataWatch>([this] { ShowChangesOnDisk(); }))
{
    // The handler of every event of the window and its controls.
    ui::MainWindow& window = *m_window;
    ui::FolderTabs& tabs = window.folderTabs();
    ui::EntryList& list = window.entryList();
    connect(&window, &ui::MainWindow::created, this, &Program::RestoreOnStart);
    connect(&window, &ui::MainWindow::activated, this, &Program::ShowChangesOnDisk);
    connect(&window, &ui::MainWindow::positionChanged, this, &Program::SaveWindowSize);
    connect(&window, &ui::MainWindow::sizeChanged, this, &Program::ApplyLayout);
    connect(&tabs, &ui::FolderTabs::tabChanged, this, &Program::LoadFolder);
    connect(&tabs, &ui::FolderTabs::rightPressed, this, &Program::ShowFolderMenu);
    connect(&window, &ui::MainWindow::addFolderChosen, this, &Program::AddFolder);
    connect(&window, &ui::MainWindow::renameFolderChosen, this, &Program::RenameFolder);
    connect(&list, &ui::EntryList::rightPressed, this, &Program::ShowEntryMenu);
    connect(&list, &ui::EntryList::menuKeyPressed, this, &Program::ShowEntryMenuByKey);
    // A row the user selects takes the place of an entry that another
    // writer took away.
    connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, &list] {
        if (list.SelectedRow() >= 0)
            m_folder.ForgetGoneSelection();
    });
    connect(&list, &ui::EntryList::entryClicked, this, &Program::PickEntry);
    connect(&list, &ui::EntryList::copyRequested, this, &Program::CopyEntry);
    connect(&window.addButton(), &QPushButton::clicked, this, &Program::AddEntry);
    connect(&window.modifyButton(), &QPushButton::clicked, this, &Program::ModifyEntry);
    connect(&window, &ui::MainWindow::deleteEntryChosen, this, &Program::DeleteEntry);
    connect(&window, &ui::MainWindow::moveEntryUpChosen, this, &Program::MoveEntryUp);
    connect(&window.promotionLabel(), &ui::PromotionLabel::leftPressed, this, &OpenPromotion);
}

Program::~Program()
{
    // A write that failed may go through now that the run is over; the
    // controls hold what it writes, so the window goes only afterwards.
    m_watch.reset();
    m_folder.WriteAllPending();
    m_settings.WriteAllPending();
    m_window.reset();
    storage::ReleasePaths();
}

std::unique_ptr<Program> Program::Create()
{
    return std::unique_ptr<Program>(new Program);
}

void Program::Start()
{
    m_window->Start();
}

void Program::RestoreOnStart()
{
    storage::InitPaths();
    // Read while no other copy writes: a share may take a file away for a
    // moment while it renames a new one over it.
    std::optional<storage::DataLock> lock(std::in_place, storage::DataPath());
    ui::FolderTabs& tabs = m_window->folderTabs();
    tabs.SetTabName(0, storage::ReadSetting(storage::FolderNameKey(0)));
    LoadFolder();

    const std::int32_t count = FoldersToRestore(storage::ReadSettingNumber(storage::kFolderCountKey));
    // The names of folders 1 to count - 1, from one reading of the file.
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(std::max(count - 1, 0)));
    for (std::int32_t i = 1; i < count; ++i)
        keys.push_back(storage::FolderNameKey(i));
    storage::FileStamp settings;
    for (const std::string& name : storage::ReadSettings(keys, &settings))
        tabs.AppendTab(name);
    m_settings.Shown(settings);

    RestoreWindowSize();
    lock.reset();

    // What a sync engine left while the program was not running, and from
    // now on whatever another writer changes.
    m_folder.MergeConflictCopies();
    m_watch->Watch(storage::DataPath(), storage::SettingsPath());
}

void Program::ShowChangesOnDisk()
{
    m_watch->Rewatch();
    m_settings.ShowChangesOnDisk();
    m_folder.MergeConflictCopies();
    m_folder.ShowChangesOnDisk();
}

void Program::RestoreWindowSize()
{
    ui::OuterFrame& frame = m_window->frame();
    frame.SetOuterWidth(storage::ReadSettingNumber(storage::kWindowWidthKey));
    frame.SetOuterHeight(storage::ReadSettingNumber(storage::kWindowHeightKey));
    if (frame.OuterWidth() < kUsableWidth) {
        frame.SetOuterWidth(kFallbackWidth);
        frame.SetOuterHeight(kFallbackHeight);
    }
}

}  // namespace library

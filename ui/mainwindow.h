#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;

namespace ui {

class ContentBox;
struct ControlGeometry;
class EntryList;
class FolderTabs;
class OuterFrame;
class PromotionLabel;

// The one main window "Tovrimo" and its six controls. It is built hidden,
// centred on the primary screen at its design size; Start() raises the
// created event and shows it. Its geometry is that of its outer frame
// (frame()), caption and borders included.
class MainWindow final : public QWidget
{
    Q_OBJECT

public:
    enum class Menu
    {
        Folder,  // "增加子夹", "重命名子夹"
        Entry,   // "删除表项", "向上移"
    };

    static constexpr QSize kDesignSize{1043, 666};

    MainWindow();
    ~MainWindow() override;

    FolderTabs& folderTabs() { return *m_folderTabs; }
    EntryList& entryList() { return *m_entryList; }
    ContentBox& contentBox() { return *m_contentBox; }
    QPushButton& addButton() { return *m_addButton; }
    QPushButton& modifyButton() { return *m_modifyButton; }
    PromotionLabel& promotionLabel() { return *m_promotionLabel; }
    // The window's left, top, width and height, read and written.
    OuterFrame& frame() { return *m_frame; }

    // Puts each control where the geometry says; nothing else changes.
    void PlaceControls(const ControlGeometry& geometry);

    // Raises the created event, then the position-changed and the
    // size-changed event once each, and shows the window. Nothing is raised
    // before this: handlers are connected after the window is built.
    void Start();

    // Shows the menu at the pointer, or with its top-left corner at the
    // screen position `at`, and waits until it is dismissed. The chosen
    // item's event is queued: it is raised after the event that popped the
    // menu up has returned.
    void PopUpMenu(Menu menu, std::optional<QPoint> at = std::nullopt);

    // Shows the window in front of the others, restored if it was minimised.
    // Under Wayland the compositor does so only for an activation token it
    // gave out: the one that a later start was launched with, when given.
    void BringToFront(const QString& activationToken = {});

signals:
    void created();
    // The outer frame moved, or the window was minimised, maximised or
    // restored (OuterFrame::moved()).
    void positionChanged();
    // The outer frame changed its size, also by a write of the program,
    // inside the write (OuterFrame::resized()).
    void sizeChanged();

    // The window became the active one: the user comes back to it.
    void activated();

    void addFolderChosen();
    void renameFolderChosen();
    void deleteEntryChosen();
    void moveEntryUpChosen();

protected:
    void changeEvent(QEvent* event) override;

private:
    FolderTabs* m_folderTabs = nullptr;
    EntryList* m_entryList = nullptr;
    ContentBox* m_contentBox = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_modifyButton = nullptr;
    PromotionLabel* m_promotionLabel = nullptr;
    std::unique_ptr<OuterFrame> m_frame;
};

}  // namespace ui

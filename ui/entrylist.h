#pragma once

#include <QTableView>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/entrymodel.h"

namespace ui {

// The entry list `超级列表框1`: the current folder's entries, one row each,
// in a single column. At most one row is selected; rows are never edited in
// place or sorted. While no row is selected, no row is current either: none
// is drawn as the keyboard's place, and the first Down or Up selects the
// first row.
class EntryList final : public QTableView
{
    Q_OBJECT

public:
    explicit EntryList(QWidget* parent = nullptr);

    int RowCount() const;
    // Adds a row with empty text after the last one and gives its index. The
    // selection and the scroll position stay as they were.
    int AppendRow();
    // Appends many rows at once, as one change of the list: views into
    // bytes that block keeps alive (a folder file as read).
    void AppendRows(std::shared_ptr<const void> block, std::vector<std::string_view> rows);
    // The row's bytes, valid until the row changes; empty for a row that
    // does not exist.
    std::string_view RowText(int row) const;
    // Replaces the row's bytes; nothing happens for a row that does not exist.
    void SetRowText(int row, std::string_view text);
    // Swaps the two rows' bytes; nothing happens when either does not exist.
    void SwapRows(int first, int second);
    // Removes the row; the rows below move up. Nothing for a row that does
    // not exist.
    void DeleteRow(int row);
    void ClearRows();
    // Every row replaced by rows (views into bytes that block keeps alive)
    // in one step, as when another writer changed the folder: the scroll
    // position stays, and `selected` becomes the selected row (-1: none)
    // without the list scrolling to it. A right press whose menu is still
    // open selects, once the menu is gone, `pressed` (the row that now
    // holds what was under the pointer; -1: none) instead of the row that is
    // under the pointer then.
    void ReplaceRows(std::shared_ptr<const void> block, std::vector<std::string_view> rows, int selected,
                     int pressed);
    // The row of a right press whose menu is still open; -1 when no such
    // press is under way, or when it was below the rows.
    int PressedRow() const;
    // Every row's bytes in order, without a copy.
    const std::vector<std::string_view>& Rows() const;
    // The selected row, or -1.
    int SelectedRow() const;
    // Selects the row, as the program's own choice: the list does not
    // scroll to it. Nothing for a row that does not exist.
    void SelectRow(int row);
    // Where a menu asked for from the keyboard opens, on the screen: right
    // below the selected row, at its left, the row scrolled into view
    // first; with no row selected, at the top left of the rows.
    QPoint KeyboardMenuPlace();

signals:
    // A click with the left button, after the click has reached the
    // selection; also below the last row, where no row is selected then.
    // Moving the selection with the keyboard raises nothing.
    void entryClicked();
    // The right button went down over the rows, before the list selects the
    // row under the pointer. The list gets the press after every handler
    // has returned.
    void rightPressed();
    // The menu was asked for from the keyboard: the context-menu key or
    // Shift+F10. The menu is for the selected row, at KeyboardMenuPlace().
    void menuKeyPressed();
    // The copy key (Ctrl+C, Ctrl+Insert) was pressed while a row is
    // selected. The list itself copies nothing: a row shows its entry on
    // one line, and the clipboard wants the entry as it is.
    void copyRequested();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // No row is current while none is selected (see the constructor).
    void ForgetCurrentUnlessSelected();

    // A right press while its menu is open.
    struct RightPress
    {
        int row = -1;
        bool rowsReplaced = false;
    };

    EntryModel m_model;
    bool m_leftPressed = false;
    std::optional<RightPress> m_rightPress;
};

}  // namespace ui

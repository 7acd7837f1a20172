#include "ui/entrylist.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "ui/look.h"

namespace ui {

namespace {

constexpr int kColumnWidth = 2500;

// Draws of each row only what the viewport can show. The column is far
// wider than the list, and laying out and rasterising the glyphs of a long
// entry beyond the right edge would cost paint time for nothing.
class VisiblePartDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
        if (!view)
            return;
        // Room from the cell's left edge to the viewport's right edge, with
        // a character's worth to spare for the text margin.
        const QFontMetrics metrics(option->font);
        const int room = view->viewport()->width() - option->rect.left() + metrics.height();
        if (room <= 0) {
            option->text.clear();
            return;
        }
        const QString& text = option->text;
        int width = 0;
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            width += length == 1 ? metrics.horizontalAdvance(text.at(i))
                                 : metrics.horizontalAdvance(text.mid(i, length));
            i += length;
            if (width > room) {
                option->text.truncate(i);
                return;
            }
        }
    }
};

}  // namespace

EntryList::EntryList(QWidget* parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("超级列表框1"));
    // A screen reader names the list by its entries, and reads each row as
    // its text.
    setAccessibleName(QStringLiteral("表项"));
    setModel(&m_model);
    setItemDelegate(new VisiblePartDelegate(this));

    setFont(EntryListFont());
    // The selection shows only while the list has the focus; it stays in
    // effect when the focus goes elsewhere.
    ApplyTextBoxLook(*this);

    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setTabKeyNavigation(false);
    setDragEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // Every row is one line high and the column has a fixed width, so that
    // the view never measures a row: 100,000 rows cost nothing to show.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(fontMetrics().height() + 2);

    QHeaderView* columns = horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    columns->setSectionsMovable(false);
    columns->setStretchLastSection(false);
    columns->resizeSection(0, kColumnWidth);

    // The view keeps a current row of its own beside the selection: it
    // makes the first row current when the list takes the focus, and keeps
    // a row current when its selection goes (a press below the last row,
    // Ctrl with a click or Space). That row is drawn with a focus band as
    // though it were the one to act on, and the arrow keys move on from it,
    // so that the first Down selected the second row. Here the current row
    // goes with the selection.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ForgetCurrentUnlessSelected(); });
}

void EntryList::ForgetCurrentUnlessSelected()
{
    if (SelectedRow() < 0 && currentIndex().isValid())
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
}

int EntryList::RowCount() const
{
    return m_model.rowCount();
}

int EntryList::AppendRow()
{
    return m_model.AppendRow();
}

void EntryList::AppendRows(std::shared_ptr<const void> block, std::vector<std::string_view> rows)
{
    m_model.AppendRows(std::move(block), std::move(rows));
}

std::string_view EntryList::RowText(int row) const
{
    return m_model.RowText(row);
}

void EntryList::SetRowText(int row, std::string_view text)
{
    m_model.SetRowText(row, text);
}

void EntryList::SwapRows(int first, int second)
{
    m_model.SwapRows(first, second);
}

void EntryList::DeleteRow(int row)
{
    // The view would select the next row when the current one goes; here
    // no row is selected after the selected one is removed.
    if (currentIndex().row() == row)
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    if (SelectedRow() == row)
        selectionModel()->clearSelection();
    m_model.DeleteRow(row);
}

void EntryList::ClearRows()
{
    m_model.ClearRows();
    // A reset forgets the column's width along with the rows.
    horizontalHeader()->resizeSection(0, kColumnWidth);
}

void EntryList::ReplaceRows(std::shared_ptr<const void> block, std::vector<std::string_view> rows, int selected,
                            int pressed)
{
    const int vertical = verticalScrollBar()->value();
    const int horizontal = horizontalScrollBar()->value();
    m_model.ReplaceRows(std::move(block), std::move(rows));
    horizontalHeader()->resizeSection(0, kColumnWidth);
    if (m_rightPress) {
        m_rightPress->row = pressed;
        m_rightPress->rowsReplaced = true;
    }
    SelectRow(selected);
    // The scroll bars' ranges are those of the new rows before their values
    // are put back.
    updateGeometries();
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
}

void EntryList::SelectRow(int row)
{
    if (row < 0 || row >= RowCount())
        return;
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setAutoScroll(scrolls);
}

QPoint EntryList::KeyboardMenuPlace()
{
    const int row = SelectedRow();
    if (row < 0)
        return viewport()->mapToGlobal(QPoint(0, 0));
    const QModelIndex index = model()->index(row, 0);
    scrollTo(index, QAbstractItemView::EnsureVisible);
    // The column runs far beyond the list: the row's left is that of the
    // rows in view.
    const QRect shown = visualRect(index).intersected(viewport()->rect());
    return viewport()->mapToGlobal(QPoint(shown.left(), shown.bottom() + 1));
}

int EntryList::PressedRow() const
{
    return m_rightPress ? m_rightPress->row : -1;
}

const std::vector<std::string_view>& EntryList::Rows() const
{
    return m_model.Rows();
}

int EntryList::SelectedRow() const
{
    const QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty())
        return -1;
    return selection.first().top();
}

QModelIndex EntryList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Without a current row the view takes every key to the first row. That
    // is right for Down, Up and Home; Page Down and Ctrl+End count from the
    // top, as though the first row were current.
    if (currentIndex().isValid() || RowCount() == 0 || (action != MovePageDown && action != MoveEnd))
        return QTableView::moveCursor(action, modifiers);
    selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
    const QModelIndex next = QTableView::moveCursor(action, modifiers);
    // The view selects only a row other than the current one.
    if (next.row() == 0)
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    return next;
}

void EntryList::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    ForgetCurrentUnlessSelected();
}

void EntryList::contextMenuEvent(QContextMenuEvent* event)
{
    // The window system asks for the menu itself when the context-menu key
    // goes down, at the pointer; the menu is the selected row's. A right
    // press has popped its menu up already (mousePressEvent).
    if (event->reason() != QContextMenuEvent::Keyboard) {
        QTableView::contextMenuEvent(event);
        return;
    }
    event->accept();
    emit menuKeyPressed();
}

void EntryList::keyPressEvent(QKeyEvent* event)
{
    // Shift+F10 asks for the menu as the context-menu key does, for which
    // not every window system asks itself.
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (menuKey || shiftF10) {
        event->accept();
        emit menuKeyPressed();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        // Without a selected row there is nothing to copy, and the clipboard
        // keeps what it holds; the view would copy its current row.
        event->accept();
        if (SelectedRow() >= 0)
            emit copyRequested();
        return;
    }
    QTableView::keyPressEvent(event);
}

void EntryList::mousePressEvent(QMouseEvent* event)
{
    // Only the left and the right button select.
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) {
        event->ignore();
        return;
    }
    if (event->button() == Qt::RightButton) {
        const QModelIndex under = indexAt(event->position().toPoint());
        m_rightPress = RightPress{under.isValid() ? under.row() : -1, false};
        emit rightPressed();
        const RightPress press = *m_rightPress;
        m_rightPress.reset();
        if (press.rowsReplaced) {
            // The rows changed while the menu was open: the press selects
            // the entry it was on, wherever that is now.
            m_leftPressed = false;
            if (press.row >= 0)
                selectionModel()->setCurrentIndex(model()->index(press.row, 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            else
                selectionModel()->clearSelection();
            event->accept();
            return;
        }
    }
    m_leftPressed = event->button() == Qt::LeftButton;

    QTableView::mousePressEvent(event);
    // A press below the last row leaves no row selected.
    if (!indexAt(event->position().toPoint()).isValid())
        selectionModel()->clearSelection();
}

void EntryList::mouseReleaseEvent(QMouseEvent* event)
{
    QTableView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_leftPressed) {
        m_leftPressed = false;
        emit entryClicked();
    }
}

void EntryList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like any other: it
    // selects, and its release is a click.
    QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(),
                      event->globalPosition(), event->button(), event->buttons(),
                      event->modifiers(), event->pointingDevice());
    mousePressEvent(&press);
}

}  // namespace ui

// The entry actions of Program: the entry list, the content box, the Add
// and Modify buttons, the entry menu and the clipboard.
#include "library/program.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "ui/codec.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/mainwindow.h"

namespace library {

namespace {

// Replaces the system clipboard's content (not the X11 primary selection)
// with the text, code-page-936 bytes decoded for display. False, with one
// line on standard error, when the clipboard did not take it.
bool PutClipboardText(std::string_view text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString shown = ui::DecodeText(text);
    clipboard->setText(shown, QClipboard::Clipboard);
    // The window system says nothing when it refuses us the clipboard; then
    // the clipboard still holds another program's text.
    if (clipboard->text(QClipboard::Clipboard) != shown) {
        std::fprintf(stderr, "tovrimo: the clipboard did not take the text\n");
        return false;
    }
    return true;
}

}  // namespace

void Program::AddEntry()
{
    ui::ContentBox& box = m_window->contentBox();
    const std::string text = box.Text();
    box.SetText({});
    m_folder.Change({EntryChange::Kind::kAdd, {}, -1, text});
}

void Program::ModifyEntry()
{
    const ui::EntryList& list = m_window->entryList();
    ui::ContentBox& box = m_window->contentBox();
    ShownFolder::ListEntry before;
    if (const int row = list.SelectedRow(); row >= 0) {
        before = {std::string(list.RowText(row)), row};
    } else if (std::optional<ShownFolder::ListEntry> gone = m_folder.TakeGoneSelection()) {
        // Another writer deleted or changed the entry the user picked: the
        // text goes in as a new entry, as it would in the file.
        before = std::move(*gone);
    } else {
        // Nothing to modify: emptying the box would only lose what was
        // typed.
        return;
    }
    const std::string text = box.Text();
    box.SetText({});
    m_folder.Change({EntryChange::Kind::kModify, before.entry, before.row, text});
}

void Program::DeleteEntry()
{
    const ui::EntryList& list = m_window->entryList();
    const int row = list.SelectedRow();
    if (row < 0) {
        m_folder.Rewrite();
        return;
    }
    const std::string entry(list.RowText(row));
    m_folder.Change({EntryChange::Kind::kDelete, entry, row, {}});
}

void Program::MoveEntryUp()
{
    const ui::EntryList& list = m_window->entryList();
    const int row = list.SelectedRow();
    if (row < 0) {
        m_folder.Rewrite();
        return;
    }
    // The first row stays where it is; in a file that another writer
    // changed, the same entry may have rows above it now.
    const std::string entry(list.RowText(row));
    m_folder.Change({EntryChange::Kind::kMoveUp, entry, row, {}});
}

void Program::PickEntry()
{
    m_folder.ForgetGoneSelection();
    ui::ContentBox& box = m_window->contentBox();
    const ui::EntryList& list = m_window->entryList();
    box.SetText(list.RowText(list.SelectedRow()));
    // The box gives back the bytes it was just set with: the clipboard gets
    // the entry as stored, line breaks and all.
    PutClipboardText(box.Text());
}

void Program::CopyEntry()
{
    const ui::EntryList& list = m_window->entryList();
    const int row = list.SelectedRow();
    if (row >= 0)
        PutClipboardText(list.RowText(row));
}

void Program::ShowEntryMenu()
{
    m_window->PopUpMenu(ui::MainWindow::Menu::Entry);
}

void Program::ShowEntryMenuByKey()
{
    m_window->PopUpMenu(ui::MainWindow::Menu::Entry, m_window->entryList().KeyboardMenuPlace());
}

}  // namespace library

// The entry actions of Program: the entry list, the content box, the Add
// and Modify buttons, the entry menu and the clipboard.
#include "library/startup.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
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
    ui::EntryList& list = m_window->entryList();
    ui::ContentBox& box = m_window->contentBox();
    const int row = list.AppendRow();
    list.SetRowText(row, box.Text());
    box.SetText({});
    m_writes.SaveFolder();
}

void Program::ModifyEntry()
{
    ui::EntryList& list = m_window->entryList();
    const int row = list.SelectedRow();
    // Nothing to modify: emptying the box would only lose what was typed.
    if (row < 0)
        return;
    ui::ContentBox& box = m_window->contentBox();
    list.SetRowText(row, box.Text());
    box.SetText({});
    m_writes.SaveFolder();
}

void Program::DeleteEntry()
{
    ui::EntryList& list = m_window->entryList();
    list.DeleteRow(list.SelectedRow());
    m_writes.SaveFolder();
}

void Program::MoveEntryUp()
{
    ui::EntryList& list = m_window->entryList();
    const int row = list.SelectedRow();
    if (row >= 1)
        list.SwapRows(row - 1, row);
    m_writes.SaveFolder();
}

void Program::PickEntry()
{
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

}  // namespace library

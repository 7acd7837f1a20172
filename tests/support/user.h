#pragma once

// A user at the main window: every gesture the tests make, through the real
// widgets and Qt Test's mouse and key helpers, as a user makes them.

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/dialogs.h"
#include "support/menus.h"
#include "ui/contentbox.h"
#include "ui/entrylist.h"
#include "ui/foldertabs.h"
#include "ui/mainwindow.h"
#include "ui/renamewindow.h"

namespace testing_support {

// Below the last row of the entry list, where no row is.
inline constexpr int kBelowRows = -1;

class User
{
public:
    // How the rename window is closed; neither cancels.
    enum class Close
    {
        Escape,
        CloseBox,
    };

    explicit User(ui::MainWindow& window) : m_window(window) {}

    QPoint HeaderCentre(int tab) const { return m_window.folderTabs().HeaderRect(tab).center(); }
    // The centre of a row, or a point below the last row.
    QPoint RowCentre(int row) const
    {
        ui::EntryList& list = m_window.entryList();
        if (row == kBelowRows)
            return {40, list.viewport()->height() - 4};
        return list.visualRect(list.model()->index(row, 0)).center();
    }

    // A press of the button on a folder's header.
    void PressHeader(int tab, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(&m_window.folderTabs(), button, {}, HeaderCentre(tab));
    }

    // A left click on a row, or below the rows.
    void ClickRow(int row) { QTest::mouseClick(m_window.entryList().viewport(), Qt::LeftButton, {}, RowCentre(row)); }

    // A key pressed in the entry list.
    void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(&m_window.entryList(), key, modifiers);
    }

    // A right press on a folder's header, or on a row of the entry list
    // (kBelowRows: below them), and the item chosen from the menu that
    // shows once `during` has run; an empty item dismisses the menu. Returns
    // once the chosen command has run; LastMenu() tells what the menu showed.
    void ChooseFromFolderMenu(int header, const QString& item, const std::function<void()>& during = {})
    {
        ChooseFromMenu(m_window.folderTabs(), HeaderCentre(header), item, during);
    }
    void ChooseFromEntryMenu(int row, const QString& item, const std::function<void()>& during = {})
    {
        ChooseFromMenu(*m_window.entryList().viewport(), RowCentre(row), item, during);
    }
    // The entry menu from the keyboard: the key (Qt::Key_Menu, or Qt::Key_F10
    // with Shift) pressed in the entry list, and the item chosen as above.
    void ChooseFromEntryMenuByKey(Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& item,
                                  const std::function<void()>& during = {})
    {
        ChooseFromMenu([&] { QTest::keyClick(&m_window.entryList(), key, modifiers); }, item, during);
    }
    // Esc pressed in the popup menu that is up.
    void PressEscapeInMenu()
    {
        if (QWidget* menu = QApplication::activePopupWidget())
            QTest::keyClick(menu, Qt::Key_Escape);
    }
    const MenuSeen& LastMenu() const { return m_lastMenu; }

    // Everything in the content box replaced by the text, typed as a user
    // types: each line's characters committed by the input method, Enter
    // between lines. An empty text empties the box.
    void Type(const QString& text)
    {
        ui::ContentBox& box = m_window.contentBox();
        QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) {
            QTest::keyClick(&box, Qt::Key_Backspace);
            return;
        }
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(&box, Qt::Key_Return);
            if (!lines[i].isEmpty())
                Commit(box, lines[i]);
        }
    }

    // The text typed at the end of the content box.
    void Append(const QString& text)
    {
        ui::ContentBox& box = m_window.contentBox();
        QTest::keyClick(&box, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(&box, text);
    }

    void ClickAdd() { QTest::mouseClick(&m_window.addButton(), Qt::LeftButton); }
    void ClickModify() { QTest::mouseClick(&m_window.modifyButton(), Qt::LeftButton); }

    // "重命名子夹" from the folder menu of the header: the text pasted into
    // the rename box (nothing for an empty text), `whileOpen` run on the
    // window, and the window closed. Returns once the command has run, with
    // the text the rename box held when the window showed; nothing when no
    // rename window showed.
    std::optional<QString> Rename(int header, const QString& pasted, Close close = Close::Escape,
                                  const std::function<void(ui::RenameWindow&)>& whileOpen = {})
    {
        std::optional<QString> textOnOpen;
        AnswerNextWindow<ui::RenameWindow>([&textOnOpen, pasted, close, whileOpen](ui::RenameWindow& shown) {
            QLineEdit& box = shown.renameBox();
            textOnOpen = box.text();
            if (!pasted.isEmpty()) {
                QApplication::clipboard()->setText(pasted);
                QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
            }
            if (whileOpen)
                whileOpen(shown);
            if (close == Close::CloseBox)
                shown.windowHandle()->close();
            else
                QTest::keyClick(&box, Qt::Key_Escape);
        });
        ChooseFromFolderMenu(header, QStringLiteral("重命名子夹"));
        return textOnOpen;
    }

private:
    // Text as an input method commits it into a control.
    static void Commit(QWidget& control, const QString& text)
    {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(&control, &commit);
    }

    void ChooseFromMenu(QWidget& target, QPoint at, const QString& item, const std::function<void()>& during)
    {
        ChooseFromMenu(
            [&] {
                QTest::mousePress(&target, Qt::RightButton, {}, at);
                QTest::mouseRelease(&target, Qt::RightButton, {}, at);
            },
            item, during);
    }

    // Opens a menu with `open`, then as above.
    void ChooseFromMenu(const std::function<void()>& open, const QString& item, const std::function<void()>& during)
    {
        // Each item's event of the main window, raised once it is chosen.
        const struct
        {
            const char* item;
            void (ui::MainWindow::*chosen)();
        } items[] = {
            {"增加子夹", &ui::MainWindow::addFolderChosen},
            {"重命名子夹", &ui::MainWindow::renameFolderChosen},
            {"删除表项", &ui::MainWindow::deleteEntryChosen},
            {"向上移", &ui::MainWindow::moveEntryUpChosen},
        };
        std::optional<QSignalSpy> chosen;
        for (const auto& i : items) {
            if (item == QString::fromUtf8(i.item))
                chosen.emplace(&m_window, i.chosen);
        }
        ASSERT_EQ(item.isEmpty(), !chosen.has_value()) << "no such menu item: " << item.toStdString();
        m_lastMenu = {};
        AnswerNextMenu(m_lastMenu, item, during);
        open();
        ASSERT_TRUE(m_lastMenu.shown);
        // The chosen item runs as an event of its own, after the press.
        if (chosen) {
            ASSERT_TRUE(chosen->count() == 1 || chosen->wait(2000));
        }
    }

    ui::MainWindow& m_window;
    MenuSeen m_lastMenu;
};

}  // namespace testing_support

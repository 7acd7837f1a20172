#pragma once

#include <QApplication>
#include <QMenu>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

namespace testing_support {

// What a popup menu showed, and whether one showed at all.
struct MenuSeen
{
    bool shown = false;
    QString name;
    QStringList items;
    // Where it showed on the screen.
    QRect geometry;
};

// Arranges for the next popup menu to be answered from inside its own
// modal loop: `during` runs while it is up, then the item named `choose` is
// chosen, or the menu is dismissed when `choose` is empty.
//
// An item is chosen from the keyboard, highlighted and taken with Return.
// From Qt 6.8 on, a mouse click that Qt Test sends to a popup on the
// offscreen platform no longer triggers the item; the keyboard chooses the
// same way on every version.
inline void AnswerNextMenu(MenuSeen& seen, const QString& choose,
                           std::function<void()> during = {})
{
    QTimer::singleShot(0, [&seen, choose, during] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        seen.shown = true;
        seen.name = menu->objectName();
        seen.geometry = menu->geometry();
        for (const QAction* action : menu->actions())
            seen.items << action->text();
        if (during)
            during();
        for (QAction* action : menu->actions()) {
            if (!choose.isEmpty() && action->text() == choose) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
}

}  // namespace testing_support

#include <QLineEdit>
#include <QLocale>
#include <QMenu>

#include <gtest/gtest.h>

#include "desktop/toolkit.h"
#include "ui/contentbox.h"
#include "ui/renamewindow.h"

namespace {

// Qt's own words in the window speak Chinese, as the rest of it does, also
// where the system's language is another: the standard menus of the
// content box and of the rename box.
TEST(ToolkitWords, TheTextBoxesStandardMenusSpeakChineseWhateverTheLocale)
{
    const QLocale system;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto items = [](QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text().section(QLatin1Char('\t'), 0, 0);
        }
        delete menu;
        return texts;
    };
    const QStringList chinese{QStringLiteral("撤消(&U)"), QStringLiteral("重做(&R)"), QStringLiteral("剪切(&T)"),
                              QStringLiteral("复制(&C)"), QStringLiteral("粘贴(&P)"), QStringLiteral("删除"),
                              QStringLiteral("全选")};
    ui::ContentBox content;
    ui::RenameWindow rename(nullptr);
    EXPECT_NE(items(content.createStandardContextMenu()), chinese);
    {
        const desktop::ToolkitWords words;
        EXPECT_EQ(items(content.createStandardContextMenu()), chinese);
        EXPECT_EQ(items(rename.renameBox().createStandardContextMenu()), chinese);
    }
    EXPECT_NE(items(rename.renameBox().createStandardContextMenu()), chinese);
    QLocale::setDefault(system);
}

}  // namespace

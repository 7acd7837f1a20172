#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QFrame;

namespace ui {

// How the controls look: their faces, their colours, and how a selection
// shows.

// The text colour of the entry list, the content box and the promotion label.
inline constexpr QColor kTextColour{88, 48, 224};

// "楷体" at a character height of 19 pixels, normal weight.
QFont EntryListFont();
// "楷体" at a character height of 20 pixels, normal weight.
QFont ContentBoxFont();
// "SimSun" at a character height of 12 pixels, normal weight.
QFont FolderTabsFont();
// The Chinese default face (SimSun) at a character height of 20 pixels,
// normal weight: the rename box.
QFont RenameBoxFont();

// Text in the colour `text` on white. A selection is drawn only while the
// control has the focus: without it, selected text looks like the rest, and
// the selection stays in effect all the same.
QPalette TextOnWhite(QPalette colours, QColor text);

// The look the entry list and the content box share: text in kTextColour on
// white (TextOnWhite), and a single-line border.
void ApplyTextBoxLook(QFrame& box);

}  // namespace ui

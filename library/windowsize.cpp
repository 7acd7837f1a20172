// The window's size in Program: the layout of the controls, and the size
// stored for the next start.
#include "library/program.h"

#include "ui/layout.h"
#include "ui/mainwindow.h"
#include "ui/outerframe.h"

namespace library {

// Lays the six controls out for the window's outer size. Only the controls
// are written, never the window, so this raises no event of its own.
void Program::ApplyLayout()
{
    const ui::OuterFrame& frame = m_window->frame();
    m_window->PlaceControls(ui::ProportionalLayout(frame.OuterWidth(), frame.OuterHeight()));
}

// Stores the outer size now in effect, width first, whether or not it
// changed. A window drag runs this at every step; the settings file is
// rewritten only when its bytes change.
void Program::SaveWindowSize()
{
    const ui::OuterFrame& frame = m_window->frame();
    m_settings.StoreWindowSize(frame.OuterWidth(), frame.OuterHeight());
}

}  // namespace library

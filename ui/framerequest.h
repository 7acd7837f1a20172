#pragma once

#include <QMargins>

#include <optional>

class QWidget;

namespace ui {

// The frame that the window manager will put around a top-level window that
// has not been shown yet, as the window manager estimates it.
//
// Under X11 a window manager puts its frame around a window only when the
// window is shown, so a window placed by its outer frame would first appear
// in the wrong place and size, and jump once the frame is known. A window
// manager that follows the EWMH tells its frame beforehand when asked.
// Nothing where the window system is not X11, where the window manager
// does not offer this, or when it does not answer in time.
std::optional<QMargins> AskForFrame(const QWidget& window);

}  // namespace ui

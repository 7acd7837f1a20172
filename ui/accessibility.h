#pragma once

namespace ui {

// What a screen reader sees of the window, where Qt's own accessibility of
// the widgets does not say it as a user needs: the main window is a window
// (a frame, over AT-SPI) with its title, and the folder tabs, drawn by the
// program, are a page tab list of the folders' tabs. Installed once, by
// the first of these widgets made; Qt asks for the interfaces when an
// assistive technology is there.
void InstallAccessibleInterfaces();

}  // namespace ui

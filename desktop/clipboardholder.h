#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// What this program put on the clipboard outlives it, as it does on Windows,
// where the system keeps the clipboard. Under X11 and Wayland the clipboard
// is served by the program that set it, and is gone when that program ends,
// unless the desktop runs a clipboard manager that takes it over.
//
// At the end of the program, while it still owns the clipboard:
// - under X11 with a clipboard manager, Qt hands the text to the manager as
//   the application object goes (the manager protocol, SAVE_TARGETS);
// - otherwise a holder takes it over: this same executable, started again
//   in a mode of its own, detached, that owns the clipboard with exactly
//   what this copy had on it and ends as soon as another program takes the
//   clipboard (as xclip and wl-copy do). Under Wayland it takes the
//   clipboard through the compositor's data-control protocol
//   (wlr-data-control), since a program without a focused window may not
//   set it otherwise.
// The program waits until the holder owns the clipboard, or says on
// standard error why none does.
void KeepClipboardAfterExit();

// When this process was started as the holder, serves the clipboard until
// another program takes it and gives the exit code; otherwise nothing.
// The mode needs both a marker in the environment and a connected local
// socket at the descriptor the marker names, which only the program sets
// up; the marker alone is removed and the program starts as ever.
std::optional<int> RunAsClipboardHolder();

// One format of the clipboard's content: its MIME type and its bytes.
struct ClipboardFormat
{
    std::string mimeType;
    std::string bytes;
};
using ClipboardFormats = std::vector<ClipboardFormat>;

// Serves the formats as the Wayland clipboard through wlr-data-control until
// another program takes the clipboard or the compositor goes. ready is
// called once: with an empty text when the clipboard is owned, else with
// why not. Gives the exit code.
int ServeWaylandClipboard(const ClipboardFormats& formats,
                          const std::function<void(const std::string& error)>& ready);

}  // namespace desktop

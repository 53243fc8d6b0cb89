// The native window that hosts a web view on the service's pages. Failures are answered as the
// whole platform answers them (platform_error.h).
#pragma once

#include <string>
#include <system_error>

namespace tarnwick {

struct WindowOptions {
  std::string title = "Tarnwick";
  std::string url;
  int width = 1400;
  int height = 900;
  int min_width = 1000;
  int min_height = 700;
  bool resizable = true;
  bool debug = false;     // developer tools offered or not
  std::string icon_path;  // empty: the platform's default icon
};

// Loads the web-view component. Fails when it cannot be had (not installed, no display to
// open). On Linux the component is the window module libtarnwick-window.so in the
// executable's own folder, which alone links GTK and WebKitGTK.
std::error_code load_webview();

// Shows the window and runs its loop on the calling thread until the window is closed. Fails
// when the web view cannot be started.
std::error_code run_window(const WindowOptions& options);

// Brings the open window to the front. False when there is none or the system refuses (then
// the caller opens another page instead). Callable from any thread.
bool present_window();

// Shows a start-up failure in a dialog where one can be shown: the window module's on Linux
// (it needs a display and its libraries), a message box on Windows when the program has no
// console. False when none was shown.
bool show_message_dialog(const std::string& title, const std::string& text);

// Windows without Edge: the pages can open in the default browser instead of a window of
// their own. False where the window component alone shows them.
bool browser_fallback_available();

// What the system's folder dialog gave: a folder, or nothing when the user cancelled.
struct FolderChoice {
  bool chosen = false;
  std::string path;
};

// True while the window runs and the system's own folder dialog can be shown over it.
bool window_folder_dialog_available();

// Shows the system's folder dialog (GTK's native file chooser; on Windows the shell's folder
// picker), opening in `start` when that is a folder, and waits until the user closes it.
// Callable from any thread; one dialog at a time. Fails when none can be shown.
std::error_code choose_folder_in_window(const std::string& title, const std::string& start,
                                        FolderChoice& choice);

}  // namespace tarnwick

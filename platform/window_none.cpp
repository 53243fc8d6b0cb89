// Builds without a window component: desktop mode reports that it is missing.
#include "platform/window.h"

#include "platform/platform_error.h"

namespace tarnwick {

namespace {
// Shared by the three functions that return an error code; those that return a bool have no room
// for a reason and just say no.
const char* const MISSING = "此版本构建时未包含 GTK 3 与 WebKitGTK 4.1";
}

std::error_code load_webview() { return component_error(MISSING); }

std::error_code run_window(const WindowOptions&) { return component_error(MISSING); }

bool present_window() { return false; }

bool show_message_dialog(const std::string&, const std::string&) { return false; }

bool browser_fallback_available() { return false; }

bool window_folder_dialog_available() { return false; }

// The choice is left untouched, so the error code must be checked before reading it.
std::error_code choose_folder_in_window(const std::string&, const std::string&, FolderChoice&) {
  return component_error(MISSING);
}

}  // namespace tarnwick

// Builds without a window component: desktop mode reports that it is missing.
#include "platform/window.h"

namespace tarnwick {

namespace {
const char* const MISSING = "此版本构建时未包含 GTK 3 与 WebKitGTK 4.1";
}

bool load_webview(std::string& error) {
  error = MISSING;
  return false;
}

bool run_window(const WindowOptions&, std::string& error) {
  error = MISSING;
  return false;
}

bool present_window() { return false; }

bool show_message_dialog(const std::string&, const std::string&) { return false; }

bool browser_fallback_available() { return false; }

bool window_folder_dialog_available() { return false; }

bool choose_folder_in_window(const std::string&, const std::string&, FolderChoice&,
                             std::string& error) {
  error = MISSING;
  return false;
}

}  // namespace tarnwick

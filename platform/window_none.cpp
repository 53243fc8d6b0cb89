// Builds without a window component: desktop mode reports that it is missing.
#include "platform/window.h"

namespace tarnwick {

bool load_webview(std::string& error) {
  error = "此版本未包含窗口组件";
  return false;
}

bool run_window(const WindowOptions&, std::string& error) {
  error = "此版本未包含窗口组件";
  return false;
}

}  // namespace tarnwick

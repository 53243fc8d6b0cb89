// The one replaceable function through which every desktop program is started.
#include "platform/launcher.h"

#include <mutex>

namespace tarnwick {

namespace {

std::mutex launcher_mutex;
Launcher& launcher_storage() {
  static Launcher launcher;
  return launcher;
}

}  // namespace

LaunchResult launch(const LaunchRequest& request) {
  Launcher launcher;
  {
    std::lock_guard lock(launcher_mutex);
    launcher = launcher_storage();
  }
  return launcher ? launcher(request) : spawn_program(request);
}

void set_launcher(Launcher launcher) {
  std::lock_guard lock(launcher_mutex);
  launcher_storage() = std::move(launcher);
}

std::error_code open_in_browser(const std::string& url) { return open_folder(url); }

}  // namespace tarnwick

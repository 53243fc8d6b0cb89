// The application folder of this run (get_app_dir() lives alone in backend/app_dir.cpp).
#include <mutex>

#include "backend/app_dir.h"

namespace tarnwick {

namespace {
std::mutex app_dir_mutex;
std::string& app_dir_storage() {
  static std::string dir = get_app_dir();
  return dir;
}
}  // namespace

std::string app_dir() {
  std::lock_guard lock(app_dir_mutex);
  return app_dir_storage();
}

void set_app_dir(const std::string& dir) {
  std::lock_guard lock(app_dir_mutex);
  app_dir_storage() = dir;
}

}  // namespace tarnwick

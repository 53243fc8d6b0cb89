#include "backend/data_dir.h"

#include <filesystem>
#include <system_error>

#include "backend/app_dir.h"
#include "base/paths.h"
#include "platform/process_info.h"
#include "platform/user_data.h"

namespace tarnwick {

namespace {

// Root may write any folder, the program folder of a system install included, where its files
// would stay behind when the package is removed: root's data go to root's own data folder.
bool program_folder_of_superuser(const std::string& app) {
  if (!running_as_superuser()) return false;
  const std::string exe = executable_path();
  if (exe.empty()) return false;
  std::error_code ec;
  return std::filesystem::equivalent(fs_path(app), fs_path(parent_path(exe)), ec) && !ec;
}

}  // namespace

std::string data_dir() {
  const std::string app = app_dir();
  if (!program_folder_of_superuser(app) && folder_writable(app)) return app;
  std::string user;
  if (user_data_folder(user)) return app;
  std::error_code ec;
  std::filesystem::create_directories(fs_path(user), ec);
  if (ec) return app;
  return user;
}

std::string user_folder() {
  std::string user;
  if (user_data_folder(user)) return data_dir();
  std::error_code ec;
  std::filesystem::create_directories(fs_path(user), ec);
  if (ec) return data_dir();
  return user;
}

std::string static_root_for(const std::string& relative) {
  // Decided on the path as it will be resolved, so "x/../assets/images/background/a.png"
  // counts the same as the plain form.
  const auto normal = fs_path(relative).relative_path().lexically_normal();
  auto it = normal.begin();
  for (const char* part : {"assets", "images", "background"}) {
    if (it == normal.end() || *it != part) return join_path(app_dir(), "static");
    ++it;
  }
  if (it == normal.end() || it->empty()) return join_path(app_dir(), "static");
  return join_path(data_dir(), "static");
}

}  // namespace tarnwick

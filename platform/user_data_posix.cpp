#include "platform/user_data.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/paths.h"

namespace tarnwick {

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

bool folder_writable(const std::string& folder) {
  // W_OK alone would pass a folder that cannot be entered.
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

namespace {

// A folder named by the environment is the user's own when it is absolute and, for root, owned
// by root: `sudo -E` or a sudo that keeps HOME hands root another user's folders, where files
// of root's would land in that user's home, owned by root.
bool own_folder(const char* path) {
  if (path == nullptr || !is_absolute_path(path)) return false;
  if (geteuid() != 0) return true;
  // A folder not made yet belongs to whoever owns the nearest folder that exists above it.
  std::string folder = path;
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0) {
    const std::string up = parent_path(folder);
    if (up.empty() || up == folder) return false;
    folder = up;
  }
  return st.st_uid == 0;
}

}  // namespace

std::error_code user_data_folder(std::string& folder) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (own_folder(xdg)) {
    folder = join_path(xdg, "tarnwick");
    return {};
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); own_folder(env)) {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid());
             pw && pw->pw_dir && is_absolute_path(pw->pw_dir)) {
    home = pw->pw_dir;
  }
  if (home.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  folder = join_path(join_path(join_path(home, ".local"), "share"), "tarnwick");
  return {};
}

}  // namespace tarnwick

/*
 * Finds the home folder and builds the fallback Steam paths from it; without a home the list is
 * empty.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/paths.h"
#include "platform/steam_locations.h"

namespace tarnwick {

const char* const STEAM_LAUNCHER = "steam.sh";

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no fixed limit.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry also gives 0, but with `found` null.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

std::vector<std::string> steam_fallback_paths() {
  std::vector<std::string> paths;
  std::string home = home_folder();
  if (home.empty()) return paths;
  for (const char* rel : STEAM_HOME_PATHS) paths.push_back(join_path(home, rel));
  return paths;
}

}  // namespace tarnwick

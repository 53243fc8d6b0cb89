/*
 * Joins the home folder to each relative Steam path, keeping the table's order.
 */
#include "base/paths.h"
#include "platform/steam_locations.h"
#include "platform/user_data.h"

namespace tarnwick {

const char* const STEAM_LAUNCHER = "steam.sh";

std::vector<std::string> steam_fallback_paths() {
  std::vector<std::string> paths;
  std::string home = home_folder();
  // An unknown home gives an empty list, not an error.
  if (home.empty()) return paths;
  for (const char* rel : STEAM_HOME_PATHS) paths.push_back(join_path(home, rel));
  return paths;
}

}  // namespace tarnwick

/*
 * Copies the fixed table of Windows folders in order, without checking that they exist.
 */
#include "platform/steam_locations.h"

#include "platform/win_text.h"

namespace tarnwick {

const char* const STEAM_LAUNCHER = "steam.exe";

std::vector<std::string> steam_fallback_paths() {
  return {STEAM_COMMON_PATHS.begin(), STEAM_COMMON_PATHS.end()};
}

}  // namespace tarnwick

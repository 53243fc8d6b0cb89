/*
 * Takes the user's profile folder from the environment and the Steam folders from a fixed list.
 */
#include "platform/steam_locations.h"

#include "platform/win_text.h"

namespace tarnwick {

const char* const STEAM_LAUNCHER = "steam.exe";

std::string home_folder() {
  DWORD n = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(L"USERPROFILE", buf.data(), n);
  // The first count includes the terminating NUL and the second does not, so this drops it.
  buf.resize(n);
  return win::narrow(buf);
}

std::vector<std::string> steam_fallback_paths() {
  return {STEAM_COMMON_PATHS.begin(), STEAM_COMMON_PATHS.end()};
}

}  // namespace tarnwick

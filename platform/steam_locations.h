// Where Steam lives on each platform: the registry keys, the usual install folders and the file
// that marks a Steam folder.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace tarnwick {

struct RegistryKey {
  RegistryHive hive = RegistryHive::LocalMachine;
  const char* path = "";
};

// The registry keys that may hold Steam's "InstallPath", tried in this order.
inline constexpr std::array<RegistryKey, 4> STEAM_REG_KEYS = {{
    {RegistryHive::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam"},
    {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam"},
    {RegistryHive::CurrentUser, "SOFTWARE\\WOW6432Node\\Valve\\Steam"},
    {RegistryHive::CurrentUser, "SOFTWARE\\Valve\\Steam"},
}};

// The usual Steam folders on Windows, tried in this order when the registry names none.
inline constexpr std::array<const char*, 6> STEAM_COMMON_PATHS = {
    "C:\\Program Files\\Steam",
    "C:\\Program Files (x86)\\Steam",
    "D:\\Steam",
    "E:\\Steam",
    "F:\\Steam",
    "G:\\Steam",
};

// The usual Steam folders on Linux, relative to the home folder: native, Debian package,
// Flatpak and Snap installs.
inline constexpr std::array<const char*, 7> STEAM_HOME_PATHS = {
    ".steam/steam",
    ".steam/root",
    ".steam/debian-installation",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.steam/steam",
    "snap/steam/common/.local/share/Steam",
};

// The file inside a Steam folder that marks it as one: "steam.exe" on Windows, "steam.sh" (the
// Linux client's launcher) elsewhere.
extern const char* const STEAM_LAUNCHER;

// The fallback Steam folders of this platform, in the order they are tried. On Linux they lie
// under the home folder, which is looked up on every call.
std::vector<std::string> steam_fallback_paths();

}  // namespace tarnwick

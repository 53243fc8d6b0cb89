// Steam and Wallpaper Engine detection, and the checks on workshop folders.
//
// Detection reads Steam's registry keys, its library list (libraryfolders.vdf) and its
// application manifests (.acf) on every call, and keeps nothing between calls. It searches the
// VDF texts with fixed patterns instead of parsing their structure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "platform/registry.h"

namespace tarnwick::steam {

// Wallpaper Engine's Steam application id, compared as text.
inline constexpr const char* WALLPAPER_APPID = "431960";

// Reads one text value of a registry key; no value on any failure.
using RegistryReader = std::function<std::optional<std::string>(
    RegistryHive hive, const std::string& key, const std::string& value_name)>;
// Replaces the registry reader (tests play a registry with it); an empty function restores the
// platform's own.
void set_registry_reader(RegistryReader reader);

// The three fields of one application manifest, each absent when not found.
struct ManifestFields {
  std::optional<std::string> appid;
  std::optional<std::string> name;
  std::optional<std::string> installdir;
};

// What the search of one library folder found.
struct AppSearchResult {
  bool found = false;
  std::optional<std::string> path;  // the install folder
  std::optional<std::string> name;
  std::optional<std::string> installdir;
};

// The six-key detection result: "steam_path", "workshop_path", "wallpaper_projects",
// "wallpaper_projects_my", "wallpaper_found", "wallpaper_info".
Json detect_steam_paths();

// The Steam folder: the registry first, then the usual folders.
std::optional<std::string> get_steam_path();
std::optional<std::string> get_steam_path_from_registry();
std::optional<std::string> get_steam_path_from_common_locations();
// Non-empty, an existing folder, holding "steamapps" and the Steam launcher (of any kind).
bool is_valid_steam_path(const std::string& steam_path);

// The library folders ("steamapps"), the main one first, no text twice.
std::vector<std::string> get_steam_library_paths(const std::string& steam);
// The existing library roots named in one libraryfolders.vdf, in file order.
std::vector<std::string> parse_libraryfolders_vdf(const std::string& path);
// Drops the double quotes at either end and makes each pair of backslashes one.
std::string parse_vdf_value(const std::string& value);
// Makes each pair of backslashes one, left to right without overlap.
std::string reduce_backslash_pairs(const std::string& value);

// Searches the manifests of one library folder, in listing order, for `appid`.
AppSearchResult find_app_in_steamapps(const std::string& steamapps_path, const std::string& appid);
ManifestFields parse_acf_file(const std::string& path);

// True when the folder directly holds an entry whose name ends in ".pkg".
bool validate_workshop_path(const std::string& path);
// The subfolders that directly hold an entry whose name ends in ".pkg", in listing order.
std::vector<std::string> get_workshop_subdirs(const std::string& path);

// An existing folder (links followed); false for a text that cannot be a path.
bool is_existing_folder(const std::string& path);

}  // namespace tarnwick::steam

/*
 * Locates a Steam installation and, inside its libraries, one particular app together with its
 * workshop and project folders. detect_steam_paths drives the chain: the install path comes from
 * the registry or else from fallback locations, libraryfolders.vdf then yields the library
 * folders, and the .acf manifests in each library are searched for the app id. The Steam text
 * files are scanned with regular expressions for single keys rather than parsed as a tree. Failed
 * lookups mostly surface as empty or null results, so callers test the result. The only shared
 * mutable state is the replaceable registry reader, which a mutex guards.
 */
#include "backend/steam.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/file_read.h"
#include "base/paths.h"
#include "platform/dir_listing.h"
#include "platform/steam_locations.h"

namespace tarnwick::steam {

namespace fs = std::filesystem;

namespace {

std::mutex reader_mutex;
RegistryReader registry_reader;  // empty: the platform's own

// A reader that has been set replaces the platform lookup entirely: when it returns nothing, that
// is the answer and the platform is not asked.
std::optional<std::string> read_registry(RegistryHive hive, const std::string& key,
                                         const std::string& name) {
  RegistryReader reader;
  {
    // Only the copy happens under the lock. The reader runs after it is released, so a slow reader
    // blocks nobody and one that calls set_registry_reader does not deadlock on this non-recursive
    // mutex.
    std::lock_guard lock(reader_mutex);
    reader = registry_reader;
  }
  return reader ? reader(hive, key, name) : read_registry_text(hive, key, name);
}

// Texts with a NUL byte name no file: the system would read them cut short.
bool usable(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

bool exists_any(const std::string& path) {
  std::error_code ec;
  // The error_code overload turns a failed query, such as denied access, into false instead of an
  // exception.
  return usable(path) && fs::exists(fs_path(path), ec);
}

bool is_regular(const std::string& path) {
  std::error_code ec;
  return usable(path) && fs::is_regular_file(fs_path(path), ec);
}

bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The entries of a folder in listing order, or nothing when it cannot be listed.
std::optional<std::vector<DirEntry>> list_entries(const std::string& folder) {
  std::vector<DirEntry> entries;
  // list_dir returns a true value on failure, so a listing that fails partway is dropped here,
  // entries and all.
  if (!usable(folder) || list_dir(folder, entries)) return std::nullopt;
  return entries;
}

// The name alone decides: case counts, and the entry's kind is not looked at.
bool holds_package(const std::vector<DirEntry>& entries) {
  for (const DirEntry& entry : entries) {
    if (ends_with(entry.name, ".pkg")) return true;
  }
  return false;
}

// A Steam text file, whole, when it can be read and is UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path) {
  if (!is_regular(path)) return std::nullopt;
  std::string text;
  if (read_whole_file(path, text) || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

const RE2& library_path_pattern() {
  // Compiled once, on first use. The capture needs at least one character, so an empty path value
  // never matches.
  static const RE2 re(R"re("path"\s*"([^"]+)")re");
  return re;
}

std::optional<std::string> first_match(const RE2& re, const std::string& text) {
  std::string value;
  if (RE2::PartialMatch(text, re, &value)) return value;
  return std::nullopt;
}

Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

void set_registry_reader(RegistryReader reader) {
  std::lock_guard lock(reader_mutex);
  registry_reader = std::move(reader);
}

bool is_existing_folder(const std::string& path) {
  std::error_code ec;
  return usable(path) && fs::is_directory(fs_path(path), ec);
}

bool is_valid_steam_path(const std::string& steam_path) {
  return is_existing_folder(steam_path) && exists_any(join_path(steam_path, "steamapps")) &&
         exists_any(join_path(steam_path, STEAM_LAUNCHER));
}

std::optional<std::string> get_steam_path_from_registry() {
  // The first key with a usable install wins; a stale value that points to a removed or incomplete
  // install is passed over and the next key is tried.
  for (const auto& key : STEAM_REG_KEYS) {
    std::optional<std::string> value = read_registry(key.hive, key.path, "InstallPath");
    if (value && is_existing_folder(*value) && is_valid_steam_path(*value)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> get_steam_path_from_common_locations() {
  for (const std::string& path : steam_fallback_paths()) {
    if (is_valid_steam_path(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> get_steam_path() {
  if (auto path = get_steam_path_from_registry()) return path;
  return get_steam_path_from_common_locations();
}

// Works in one pass from left to right, so a run of n backslashes becomes n/2, rounded up: four
// become two, three become two, and a single one stays.
std::string reduce_backslash_pairs(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

std::string parse_vdf_value(const std::string& value) {
  size_t begin = value.find_first_not_of('"');
  // Text that is empty or made only of quotes has no first non-quote character; returning here
  // keeps npos out of the substr arithmetic below.
  if (begin == std::string::npos) return "";
  size_t end = value.find_last_not_of('"');
  return reduce_backslash_pairs(value.substr(begin, end - begin + 1));
}

std::vector<std::string> parse_libraryfolders_vdf(const std::string& path) {
  std::vector<std::string> roots;
  std::optional<std::string> text = read_utf8_file(path);
  if (!text) return roots;
  re2::StringPiece input(*text);
  std::string value;
  // Each match moves input past itself, which ends the loop. input is only a view into *text, so
  // text must stay alive and unchanged meanwhile. The halving runs twice per value, once inside
  // parse_vdf_value: four backslashes go to two and then one, while two go to one and stay there.
  while (RE2::FindAndConsume(&input, library_path_pattern(), &value)) {
    // Steam doubles every backslash, and some files double them once more; a run of one to
    // four becomes one.
    std::string root = reduce_backslash_pairs(parse_vdf_value(value));
    if (is_existing_folder(root)) roots.push_back(root);
  }
  return roots;
}

// Returns the steamapps folders, not the library roots, with the main library first;
// detect_steam_paths relies on that order because it stops at the first hit.
std::vector<std::string> get_steam_library_paths(const std::string& steam) {
  std::vector<std::string> libraries;
  std::string main_library = join_path(steam, "steamapps");
  if (is_existing_folder(main_library)) libraries.push_back(main_library);
  for (const std::string& root :
       parse_libraryfolders_vdf(join_path(main_library, "libraryfolders.vdf"))) {
    std::string library = join_path(root, "steamapps");
    if (!is_existing_folder(library)) continue;
    // The library file can list the main installation too. Duplicates are recognised by exact path
    // text.
    if (std::find(libraries.begin(), libraries.end(), library) == libraries.end())
      libraries.push_back(library);
  }
  return libraries;
}

// Each field is the first match anywhere in the text, regardless of nesting, and stays empty on
// its own when its key is absent. An unreadable manifest leaves all three empty.
ManifestFields parse_acf_file(const std::string& path) {
  static const RE2 appid_re(R"re("appid"\s*"(\d+)")re");
  static const RE2 name_re(R"re("name"\s*"([^"]+)")re");
  static const RE2 installdir_re(R"re("installdir"\s*"([^"]+)")re");
  ManifestFields fields;
  std::optional<std::string> text = read_utf8_file(path);
  if (!text) return fields;
  fields.appid = first_match(appid_re, *text);
  fields.name = first_match(name_re, *text);
  fields.installdir = first_match(installdir_re, *text);
  return fields;
}

AppSearchResult find_app_in_steamapps(const std::string& steamapps_path, const std::string& appid) {
  AppSearchResult result;
  if (!is_existing_folder(steamapps_path)) return result;
  std::optional<std::vector<DirEntry>> entries = list_entries(steamapps_path);
  if (!entries) return result;
  for (const DirEntry& entry : *entries) {
    if (!ends_with(entry.name, ".acf")) continue;
    ManifestFields fields = parse_acf_file(join_path(steamapps_path, entry.name));
    // An empty optional is unequal to every string, so manifests that could not be read or hold no
    // appid are skipped here as well.
    if (fields.appid != appid) continue;
    result.found = true;
    result.name = fields.name;
    result.installdir = fields.installdir;
    // found can therefore be true while path is empty. The path is only composed from the
    // manifest; whether the folder exists is not checked.
    if (fields.installdir)
      result.path = join_path(join_path(steamapps_path, "common"), *fields.installdir);
    return result;
  }
  return result;
}

Json detect_steam_paths() {
  // All keys are present from the start, so each return hands back the same shape, with null or
  // false for whatever was not found.
  Json result = {{"steam_path", nullptr},         {"workshop_path", nullptr},
                 {"wallpaper_projects", nullptr}, {"wallpaper_projects_my", nullptr},
                 {"wallpaper_found", false},      {"wallpaper_info", nullptr}};
  std::optional<std::string> steam = get_steam_path();
  if (!steam) return result;

  auto workshop_under = [](const std::string& library) {
    return join_path(join_path(join_path(library, "workshop"), "content"), WALLPAPER_APPID);
  };
  for (const std::string& library : get_steam_library_paths(*steam)) {
    AppSearchResult app = find_app_in_steamapps(library, WALLPAPER_APPID);
    if (!app.found) continue;
    result["steam_path"] = *steam;
    result["workshop_path"] = workshop_under(library);
    // Without an install folder the two project folders cannot be formed: they stay null.
    if (app.path) {
      std::string projects = join_path(*app.path, "projects");
      result["wallpaper_projects"] = projects;
      result["wallpaper_projects_my"] = join_path(projects, "myprojects");
    }
    result["wallpaper_found"] = true;
    result["wallpaper_info"] = {{"name", text_or_null(app.name)},
                                {"path", text_or_null(app.path)},
                                {"installdir", text_or_null(app.installdir)}};
    return result;
  }
  // Steam exists but no library has the app's manifest: only workshop_path is filled, as the place
  // under the main library, without checking that it exists. steam_path stays null.
  result["workshop_path"] = workshop_under(join_path(*steam, "steamapps"));
  return result;
}

bool validate_workshop_path(const std::string& path) {
  if (!is_existing_folder(path)) return false;
  // list_entries would discard a partial listing, so list_dir is called directly and its result
  // ignored.
  std::vector<DirEntry> entries;
  // A listing that breaks off still counts the packages seen before.
  list_dir(path, entries);
  return holds_package(entries);
}

std::vector<std::string> get_workshop_subdirs(const std::string& path) {
  std::vector<std::string> subdirs;
  if (!is_existing_folder(path)) return subdirs;
  std::optional<std::vector<DirEntry>> entries = list_entries(path);
  if (!entries) return subdirs;
  for (const DirEntry& entry : *entries) {
    if (!entry.is_dir) continue;
    std::string full = join_path(path, entry.name);
    // Looks one level down only. A subfolder that cannot be listed is left out without ending the
    // search.
    std::optional<std::vector<DirEntry>> inner = list_entries(full);
    if (inner && holds_package(*inner)) subdirs.push_back(full);
  }
  return subdirs;
}

}  // namespace tarnwick::steam

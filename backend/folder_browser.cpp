/*
 * Turns a path into a sorted list of its subfolders and gathers the starting places. A listing
 * checks the path, normalises it by text, looks it up on disk, reads it, keeps the folders and
 * sorts them; the first step that fails ends it with its own message. The places all go through
 * add_place, so the order of the calls decides which kind a repeated path keeps.
 */
#include "backend/folder_browser.h"

#include <algorithm>
#include <filesystem>

#include "backend/service_messages.h"
#include "backend/steam.h"
#include "base/ascii.h"
#include "base/paths.h"
#include "platform/dir_listing.h"
#include "platform/error_text.h"
#include "platform/mount_points.h"
#include "platform/user_data.h"
#include "platform/window.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Separators unified, repeated ones collapsed, "." and ".." resolved by text, no separator at
// the end except a root's own.
std::string normal_folder(const std::string& path) {
  fs::path p = fs_path(path).lexically_normal();
  // Normalising "/a/b/" keeps the last separator, which leaves the filename empty; parent_path
  // then gives "/a/b". "/" is its own root and stays.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return utf8_path(p.make_preferred());
}

std::string parent_folder(const std::string& folder) {
  const fs::path p = fs_path(folder);
  // The parent_path of a root is that root again, so the empty string is what marks the top.
  if (p == p.root_path()) return "";
  return utf8_path(p.parent_path());
}

bool name_before(const FolderEntry& a, const FolderEntry& b) {
  const std::string la = ascii_lower(a.name);
  const std::string lb = ascii_lower(b.name);
  // Names equal but for case fall back to their bytes, "Art" before "art", so the order does not
  // depend on how the system lists them.
  return la != lb ? la < lb : a.name < b.name;
}

void add_place(Json& places, const char* kind, const std::string& path) {
  // Compared as text whatever the kind: a home folder that is also a mount point stays "home".
  for (const Json& p : places)
    if (p["path"] == path) return;
  places.push_back({{"kind", kind}, {"path", path}});
}

}  // namespace

Result<FolderListing> list_folders(const std::string& path) {
  std::string asked = path.empty() ? home_folder() : path;
  if (asked.empty() || asked.find('\0') != std::string::npos || !is_absolute_path(asked))
    return failure(service_messages::full_path_required());
  // Done before the disk is asked, so "/a/link/.." lists "/a" wherever the link leads.
  const std::string folder = normal_folder(asked);
  const FileStatus status = stat_path(folder);
  if (!status.exists) return failure(service_messages::no_such_folder());
  if (!status.is_dir) return failure(service_messages::not_a_folder());
  std::vector<DirEntry> entries;
  if (std::error_code ec = list_dir(folder, entries))
    return failure(service_messages::system_failure(ec));
  FolderListing listing;
  listing.path = folder;
  listing.parent = parent_folder(folder);
  for (const DirEntry& e : entries) {
    if (!e.is_dir) continue;
    listing.folders.push_back({e.name, join_path(folder, e.name), e.name.front() == '.'});
  }
  std::sort(listing.folders.begin(), listing.folders.end(), name_before);
  return listing;
}

Json folder_places() {
  Json places = Json::array();
  const std::string home = home_folder();
  if (!home.empty()) add_place(places, "home", normal_folder(home));
  for (const std::string& root : mount_points()) add_place(places, "root", root);
  if (auto steam_path = steam::get_steam_path()) {
    for (const std::string& library : steam::get_steam_library_paths(*steam_path)) {
      // The place offered is the folder above the library path, while the workshop folder is
      // looked for below it.
      add_place(places, "steam", normal_folder(parent_path(library)));
      std::string workshop = library;
      for (const char* part : {"workshop", "content", steam::WALLPAPER_APPID})
        workshop = join_path(workshop, part);
      if (steam::is_existing_folder(workshop)) add_place(places, "workshop", workshop);
    }
  }
  return {{"home", home.empty() ? Json(nullptr) : Json(home)},
          {"places", places},
          {"native", window_folder_dialog_available()}};
}

Result<Json> choose_folder_natively(const std::string& start) {
  FolderChoice choice;
  // The window module's reasons are its own texts, which no table here knows.
  if (const std::error_code ec = choose_folder_in_window("选择文件夹", start, choice))
    return failure(plain_text(error_text(ec)));
  return Json{{"path", choice.chosen ? Json(choice.path) : Json(nullptr)}};
}

}  // namespace tarnwick

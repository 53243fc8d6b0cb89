#include "backend/project_reader.h"

#include <algorithm>
#include <string_view>

#include "base/ascii.h"
#include "base/file_read.h"
#include "base/lru_cache.h"
#include "base/media_types.h"
#include "base/paths.h"
#include "platform/file_ops.h"

namespace tarnwick {

namespace {

using Entry = DirEntry;
using Listing = std::vector<DirEntry>;
bool list_folder(const std::string& folder, Listing& out) { return !list_dir(folder, out); }

bool exists(const std::string& path) { return stat_path(path).exists; }

// The name-pattern search: "{stem}.*" or "*{ending}" against the entries in listing order,
// ignoring letter case; names that begin with a dot never match.
std::optional<std::string> first_match(const std::string& folder, const Listing& listing,
                                       const std::string& prefix, const std::string& suffix) {
  for (const Entry& e : listing) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (e.name.size() < prefix.size() + suffix.size()) continue;
    if (starts_with_ci(e.name, prefix) && ends_with_ci(e.name, suffix))
      return join_path(folder, e.name);
  }
  return std::nullopt;
}

std::optional<std::string> find_preview_by_pattern(const std::string& folder,
                                                   const Listing* given) {
  const std::string name = last_component(folder);
  for (std::string_view ext : FOLDER_NAME_PREVIEW_EXTENSIONS) {
    std::string candidate = join_path(folder, name + std::string(ext));
    if (exists(candidate)) return candidate;
  }
  Listing own;
  const Listing* listing = given;
  if (!listing) {
    if (!list_folder(folder, own)) return std::nullopt;
    listing = &own;
  }
  for (const char* stem : {"preview.", "thumb.", "thumbnail.", "cover.", "icon."}) {
    if (auto hit = first_match(folder, *listing, stem, "")) return hit;
  }
  return std::nullopt;
}

std::optional<std::string> find_video_file(const std::string& folder, const Listing* given) {
  Listing own;
  const Listing* listing = given;
  if (!listing) {
    if (!list_folder(folder, own)) return std::nullopt;
    listing = &own;
  }
  for (std::string_view ext : VIDEO_EXTENSIONS) {
    if (auto hit = first_match(folder, *listing, "", std::string(ext))) return hit;
  }
  return std::nullopt;
}

// Adds the sizes of every non-folder entry below `root`, top-down, not entering links to
// folders and skipping folders that cannot be listed. False when a size cannot be read.
bool add_tree_size(const std::string& root, std::uint64_t& sum) {
  std::vector<std::string> pending{root};
  Listing listing;
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    listing.clear();
    list_folder(folder, listing);
    const size_t first_sub = pending.size();
    for (const Entry& e : listing) {
      std::string path = join_path(folder, e.name);
      if (e.is_dir) {
        if (!e.is_link) pending.push_back(std::move(path));
        continue;  // folders and links to folders add nothing themselves
      }
      FileStatus st = stat_path(path);
      if (!st.exists) return false;
      sum += st.size;
    }
    // Depth first, subfolders in listing order.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_sub), pending.end());
  }
  return true;
}

std::uint64_t get_dir_size(const std::string& folder, const Listing* given) {
  Listing own;
  const Listing* listing = given;
  if (!listing) {
    if (!list_folder(folder, own)) return 0;
    listing = &own;
  }
  std::uint64_t sum = 0;
  for (const Entry& e : *listing) {
    const std::string path = join_path(folder, e.name);
    if (e.is_dir) {
      if (!add_tree_size(path, sum)) return sum;
      continue;
    }
    FileStatus st = stat_path(path);
    if (st.is_regular) {
      sum += st.size;
    } else if (!st.exists && !e.is_link) {
      return sum;  // a file that vanished: the count ends here
    }
    // anything else (a dangling link, a device) is skipped
  }
  return sum;
}

// The caches start with room for a library of 20,000 projects and grow with the libraries
// scanned (make_room_for_projects), so a repeated scan reads nothing again, up to a bound that
// keeps the memory of a scan of paths that keep changing within reason.
constexpr size_t CACHE_CAPACITY = 32768;
constexpr size_t CACHE_CAPACITY_MAX = 1u << 21;
LruCache<std::shared_ptr<const ProjectInfo>> project_cache(CACHE_CAPACITY);
LruCache<std::uint64_t> dir_size_cache(CACHE_CAPACITY);
LruCache<std::uint64_t> file_size_cache(CACHE_CAPACITY);

// Raised inside a read when a value has a kind that the step cannot use.
struct BadProjectFile {};

const Json& member_object(const Json& parent, const char* key) {
  static const Json empty = Json::object();
  auto it = parent.find(key);
  if (it == parent.end()) return empty;
  if (!it->is_object()) throw BadProjectFile{};
  return *it;
}

std::optional<Json> member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return *it;
}

// The plain members of project.json and the type flags.
void read_members(const Json& data, ProjectInfo& info) {
  auto title = member(data, "title");
  info.title = (title && !is_falsy(*title)) ? title : member(data, "name");
  info.description = member(data, "description");
  info.tags = member(data, "tags").value_or(Json::array());
  info.type = member(data, "type");
  info.version = member(data, "version");
  info.workshop_id = member(data, "workshopid");
  info.workshop_url = member(data, "workshopurl");
  info.content_rating = member(data, "contentrating");

  const std::string type = info.type ? project_type_of(*info.type).value_or("") : "";
  info.is_scene = type == "scene";
  info.is_video = type == "video";
  info.is_web = type == "web";
  info.is_application = type == "application";
}

// The file that "preview" names, else one of its stem with another picture extension.
void read_preview(const std::string& folder, const Json& data, ProjectInfo& info) {
  auto preview = member(data, "preview");
  if (!preview || is_falsy(*preview)) return;
  if (!preview->is_string()) throw BadProjectFile{};
  const std::string value = preview->get<std::string>();
  std::string candidate = join_path(folder, value);
  if (exists(candidate)) {
    info.preview_path = candidate;
  } else {
    const std::string stem = strip_extension(value);
    for (std::string_view ext : IMAGE_EXTENSIONS) {
      candidate = join_path(folder, stem + std::string(ext));
      if (exists(candidate)) {
        info.preview_path = candidate;
        break;
      }
    }
  }
}

// A video project's file: the video property, else "file", else the first video in the folder.
void read_video(const std::string& folder, const Json& data, ProjectInfo& info) {
  const Json& video =
      member_object(member_object(member_object(data, "general"), "properties"), "video");
  Json value = member(video, "value").value_or(Json());
  if (is_falsy(value)) value = member(data, "file").value_or(Json());
  if (!is_falsy(value)) {
    if (!value.is_string()) throw BadProjectFile{};
    std::string candidate = join_path(folder, value.get<std::string>());
    if (exists(candidate)) info.video_file = candidate;
  }
  if (!info.video_file) info.video_file = find_video_file(folder, nullptr);
}

void read_schemecolor(const Json& data, ProjectInfo& info) {
  const Json& properties = member_object(member_object(data, "general"), "properties");
  if (auto scheme = properties.find("schemecolor"); scheme != properties.end()) {
    if (!scheme->is_object()) throw BadProjectFile{};
    info.schemecolor = member(*scheme, "value");
  }
}

// Far above any real project.json (the largest seen hold a few hundred KB, a long title some
// MB): a larger one is passed over unread, so that one such file cannot take the memory a
// whole scan needs.
constexpr std::uint64_t PROJECT_FILE_LIMIT = 64u << 20;

// Reads project.json step by step; stops at the first step that fails, keeping what the
// earlier steps filled.
void read_metadata(const std::string& folder, const std::string& file, ProjectInfo& info) {
  std::string bytes;
  info.file_state = ProjectFileState::Unreadable;
  if (read_whole_file(file, bytes, PROJECT_FILE_LIMIT)) return;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || !is_valid_utf8(bytes)) return;
  info.file_state = ProjectFileState::Malformed;
  Json data = parse_json(bytes);
  if (data.is_discarded() || !data.is_object()) return;
  info.file_state = ProjectFileState::Read;
  info.dependency = member(data, "dependency");

  try {
    read_members(data, info);
    read_preview(folder, data, info);
    if (info.is_video) read_video(folder, data, info);
    read_schemecolor(data, info);
  } catch (const BadProjectFile&) {
  } catch (const Json::exception&) {
  }
}

// The folder's preview, video file and size are read here directly, not through their own
// caches: the project cache's entry holds them, and a second entry each would hold every
// project's values twice (a third of the memory of a large library).
std::shared_ptr<const ProjectInfo> read_project_folder(const std::string& folder,
                                                       const Listing* listing) {
  auto info = std::make_shared<ProjectInfo>();
  const std::string file = join_path(folder, "project.json");
  bool listed_plain = false;  // the listing already shows a plain file: no need to ask again
  if (listing) {
    for (const Entry& e : *listing)
      if (e.name == "project.json") listed_plain = !e.is_link && !e.is_dir;
  }
  if (!listed_plain && !exists(file)) {
    info->preview_path = find_preview_by_pattern(folder, listing);
    info->video_file = find_video_file(folder, listing);
    info->is_video = info->video_file.has_value();
    info->dir_size = get_dir_size(folder, listing);
    return info;
  }
  read_metadata(folder, file, *info);
  if (!info->preview_path) info->preview_path = find_preview_by_pattern(folder, listing);
  if (info->is_video && !info->video_file) info->video_file = find_video_file(folder, listing);
  info->dir_size = get_dir_size(folder, listing);
  return info;
}

}  // namespace

std::optional<std::string> project_type_of(const Json& type) {
  if (!type.is_string()) return std::nullopt;
  const std::string& text = type.get_ref<const std::string&>();
  for (const char* known : {"scene", "video", "web", "application"}) {
    const std::string_view k(known);
    if (text.size() == k.size() && std::equal(text.begin(), text.end(), k.begin(),
                                              [](char a, char b) { return ascii_lower(a) == b; }))
      return std::string(k);
  }
  return std::nullopt;
}

std::shared_ptr<const ProjectInfo> parse_project_json_cached(const std::string& folder) {
  return project_cache.get_or_compute(folder, [&] { return read_project_folder(folder, nullptr); });
}

std::shared_ptr<const ProjectInfo> parse_project_json_cached(const std::string& folder,
                                                             const Listing& listing) {
  return project_cache.get_or_compute(folder,
                                      [&] { return read_project_folder(folder, &listing); });
}

std::uint64_t get_dir_size_cached(const std::string& folder) {
  return dir_size_cache.get_or_compute(folder, [&] { return get_dir_size(folder, nullptr); });
}

std::uint64_t get_file_size_cached(const std::string& path) {
  return file_size_cache.get_or_compute(path, [&]() -> std::uint64_t {
    FileStatus st = stat_path(path);
    return st.exists && !st.is_dir ? st.size : 0;
  });
}

void make_room_for_projects(size_t folders) {
  if (folders * 2 <= project_cache.capacity() || project_cache.capacity() >= CACHE_CAPACITY_MAX)
    return;
  const size_t capacity = std::min(CACHE_CAPACITY_MAX, folders * 4);
  project_cache.grow_to(capacity);
  dir_size_cache.grow_to(capacity);
  file_size_cache.grow_to(capacity);
}

void clear_scanner_cache() {
  project_cache.clear();
  dir_size_cache.clear();
  file_size_cache.clear();
}

}  // namespace tarnwick

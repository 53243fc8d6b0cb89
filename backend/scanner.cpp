#include "backend/scanner.h"

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/ascii.h"
#include "base/file_read.h"
#include "base/lru_cache.h"
#include "base/media_types.h"
#include "base/parallel.h"
#include "backend/folder_copy.h"
#include "base/paths.h"
#include "platform/file_ops.h"
#include "base/size_text.h"
#include "platform/dir_listing.h"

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
// scanned (see make_room_for), so a repeated scan reads nothing again, up to a bound that keeps
// the memory of a scan of paths that keep changing within reason.
constexpr size_t CACHE_CAPACITY = 32768;
constexpr size_t CACHE_CAPACITY_MAX = 1u << 21;
LruCache<std::shared_ptr<const ProjectInfoMap>> project_cache(CACHE_CAPACITY);
LruCache<std::optional<std::string>> preview_cache(CACHE_CAPACITY);
LruCache<std::optional<std::string>> video_cache(CACHE_CAPACITY);
LruCache<std::uint64_t> dir_size_cache(CACHE_CAPACITY);
LruCache<std::uint64_t> file_size_cache(CACHE_CAPACITY);

// Each scan counts the project folders it has read; when a library outgrows half of the
// caches, they grow to twice its size so far, during the scan that found it, so not even the
// first scan of a large library drops what it has just read.
void make_room_for(std::atomic<size_t>& folders_seen) {
  const size_t seen = ++folders_seen;
  if (seen * 2 <= project_cache.capacity() || project_cache.capacity() >= CACHE_CAPACITY_MAX)
    return;
  const size_t capacity = std::min(CACHE_CAPACITY_MAX, seen * 4);
  project_cache.grow_to(capacity);
  preview_cache.grow_to(capacity);
  video_cache.grow_to(capacity);
  dir_size_cache.grow_to(capacity);
  file_size_cache.grow_to(capacity);
}

std::optional<std::string> preview_cached(const std::string& folder, const Listing* listing) {
  return preview_cache.get_or_compute(folder,
                                      [&] { return find_preview_by_pattern(folder, listing); });
}

std::optional<std::string> video_cached(const std::string& folder, const Listing* listing) {
  return video_cache.get_or_compute(folder, [&] { return find_video_file(folder, listing); });
}

std::uint64_t dir_size_cached(const std::string& folder, const Listing* listing) {
  return dir_size_cache.get_or_compute(folder, [&] { return get_dir_size(folder, listing); });
}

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
void read_members(const Json& data, ProjectInfoMap& info) {
  auto title = member(data, "title");
  info.title = (title && !is_empty(*title)) ? title : member(data, "name");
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
void read_preview(const std::string& folder, const Json& data, ProjectInfoMap& info) {
  auto preview = member(data, "preview");
  if (!preview || is_empty(*preview)) return;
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
void read_video(const std::string& folder, const Json& data, ProjectInfoMap& info) {
  const Json& video =
      member_object(member_object(member_object(data, "general"), "properties"), "video");
  Json value = member(video, "value").value_or(Json());
  if (is_empty(value)) value = member(data, "file").value_or(Json());
  if (!is_empty(value)) {
    if (!value.is_string()) throw BadProjectFile{};
    std::string candidate = join_path(folder, value.get<std::string>());
    if (exists(candidate)) info.video_file = candidate;
  }
  if (!info.video_file) info.video_file = find_video_file(folder, nullptr);
}

void read_schemecolor(const Json& data, ProjectInfoMap& info) {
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

// Steps 1-9 of reading project.json; stops at the first step that fails, keeping what the
// earlier steps filled.
void read_metadata(const std::string& folder, const std::string& file, ProjectInfoMap& info) {
  std::string bytes;
  info.file_state = ProjectFileState::unreadable;
  if (read_whole_file(file, bytes, PROJECT_FILE_LIMIT)) return;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || !is_valid_utf8(bytes)) return;
  info.file_state = ProjectFileState::malformed;
  Json data = parse_json(bytes);
  if (data.is_discarded() || !data.is_object()) return;
  info.file_state = ProjectFileState::read;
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
std::shared_ptr<const ProjectInfoMap> read_project_folder(const std::string& folder,
                                                          const Listing* listing) {
  auto info = std::make_shared<ProjectInfoMap>();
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

std::shared_ptr<const ProjectInfoMap> project_cached(const std::string& folder,
                                                     const Listing* listing) {
  return project_cache.get_or_compute(folder, [&] { return read_project_folder(folder, listing); });
}

// The folder's name for the output folder: its last non-empty component, never empty.
std::string folder_name(const std::string& dir_path) {
  // "p/..", "." or "x/": the name is the resolved folder's own, never a dot name, so that the
  // project output folder can never be the output folder or the folder above it.
  std::string path = dir_path;
  if (!is_plain_name(last_component(path))) {
    try {
      path = resolved_path(absolute_path(dir_path));
    } catch (const std::exception&) {
    }
  }
  std::string name = last_component(path);
  std::string rest = path;
  while (name.empty() && !rest.empty()) {
    rest.pop_back();
    name = last_component(rest);
  }
#ifdef _WIN32
  if (name.size() == 2 && name[1] == ':') name = name.substr(0, 1);
#endif
  return is_plain_name(name) ? name : "根目录";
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

std::shared_ptr<const ProjectInfoMap> parse_project_json_cached(const std::string& folder) {
  return project_cached(folder, nullptr);
}

std::optional<std::string> find_preview_by_pattern_cached(const std::string& folder) {
  return preview_cached(folder, nullptr);
}

std::optional<std::string> find_video_file_cached(const std::string& folder) {
  return video_cached(folder, nullptr);
}

std::uint64_t get_dir_size_cached(const std::string& folder) {
  return dir_size_cached(folder, nullptr);
}

std::uint64_t get_file_size_cached(const std::string& path) {
  return file_size_cache.get_or_compute(path, [&]() -> std::uint64_t {
    FileStatus st = stat_path(path);
    return st.exists && !st.is_dir ? st.size : 0;
  });
}

void clear_scanner_cache() {
  project_cache.clear();
  preview_cache.clear();
  video_cache.clear();
  dir_size_cache.clear();
  file_size_cache.clear();
}

namespace {

// Builds the record of a project folder. `listing` is this scan's own listing of the folder:
// the package is looked up in it, never in a cache. `type` is the canonical type; the record
// keeps "type" as project.json wrote it.
PkgFile create_project_from_info(const std::string& folder, const Listing& listing,
                                 const ProjectInfoMap& info, const std::string& type) {
  PkgFile p;
  static_cast<ProjectMetadata&>(p) = info;
  p.dir_path = folder;
  p.dir_name = folder_name(folder);
  p.path = folder;
  p.name = p.dir_name;
  p.size = info.dir_size;
  if (type == "scene") {
    for (const Entry& e : listing) {
      if (e.name.size() >= 4 && e.name.compare(e.name.size() - 4, 4, ".pkg") == 0) {
        p.path = join_path(folder, e.name);
        p.name = e.name;
        p.size = get_file_size_cached(p.path);
        break;
      }
    }
  } else if (p.video_file && !p.video_file->empty()) {
    p.path = *p.video_file;
    p.name = last_component(*p.video_file);
  }
  return p;
}

bool holds_project_file(const Listing& listing, bool folders_count) {
  for (const Entry& e : listing) {
    if (e.name == "project.json" && (folders_count || !e.is_dir)) return true;
  }
  return false;
}

// What the scan makes of one folder that holds a project.json: a record or a reason.
struct Outcome {
  std::optional<PkgFile> file;
  std::optional<SkippedFolder> skipped;
};

std::string detail_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : dump_json(value);
}

// Why a folder of this project-info map is not listed.
SkippedFolder skip_reason(const std::string& folder, const ProjectInfoMap& info) {
  SkippedFolder s{folder, "", ""};
  if (info.file_state == ProjectFileState::malformed) {
    s.reason = "malformed";
  } else if (info.file_state != ProjectFileState::read) {
    s.reason = "unreadable";  // also a project.json that vanished or is a dangling link
  } else if (info.type && !is_empty(*info.type)) {
    s.reason = "unknown_type";
    s.detail = detail_text(*info.type);
  } else if (info.dependency && !is_empty(*info.dependency)) {
    s.reason = "preset";
    s.detail = detail_text(*info.dependency);
  } else {
    s.reason = "no_type";
  }
  return s;
}

Outcome examine(const std::string& folder, const Listing& listing) {
  auto info = project_cached(folder, &listing);
  if (info->type) {
    if (auto type = project_type_of(*info->type))
      return {create_project_from_info(folder, listing, *info, *type), std::nullopt};
  }
  return {std::nullopt, skip_reason(folder, *info)};
}

// Examines one listed folder and returns its subfolders in listing order (links to folders
// are not entered).
std::vector<std::string> visit(const std::string& folder, const Listing& listing,
                               std::vector<Outcome>& out, std::atomic<size_t>& folders_seen) {
  std::vector<std::string> subfolders;
  for (const Entry& e : listing) {
    // A copy under way (or cut short) is not a project yet.
    if (e.is_dir && !e.is_link && !is_aside_name(e.name))
      subfolders.push_back(join_path(folder, e.name));
  }
  if (holds_project_file(listing, false)) {
    make_room_for(folders_seen);
    out.push_back(examine(folder, listing));
  }
  return subfolders;
}

// Top-down, depth first, subfolders in listing order; a folder that cannot be listed is skipped.
void walk(const std::string& folder, std::vector<Outcome>& out, std::atomic<size_t>& folders_seen) {
  Listing listing;
  if (!list_folder(folder, listing)) return;
  const std::vector<std::string> subfolders = visit(folder, listing, out, folders_seen);
  listing = Listing();
  for (const auto& sub : subfolders) walk(sub, out, folders_seen);
}

// A folder of the parallel walk: either still to be walked whole, or already visited, with
// its own outcome and its subfolders placed after it.
struct Piece {
  std::string folder;
  bool visited = false;
  std::vector<Outcome> outcomes;
};

// The walk on several threads in the same order as the serial one. The top of the tree is
// opened level by level (each level's folders listed in parallel) until there are enough
// subtrees to keep the threads busy; then each subtree is walked whole by one thread. The
// pieces stay in walk order, so joining their outcomes gives the serial walk's order.
std::vector<Outcome> parallel_walk(const std::string& base) {
  std::atomic<size_t> folders_seen{0};
  const size_t enough = 8 * std::max(1u, std::thread::hardware_concurrency());
  std::vector<Piece> pieces(1);
  pieces[0].folder = base;
  for (size_t open = 1; open > 0 && open < enough;) {
    std::vector<size_t> todo;
    for (size_t i = 0; i < pieces.size(); ++i)
      if (!pieces[i].visited) todo.push_back(i);
    std::vector<std::vector<std::string>> children(todo.size());
    parallel_for(
        todo.size(),
        [&](size_t k) {
          Piece& p = pieces[todo[k]];
          p.visited = true;
          Listing listing;
          if (list_folder(p.folder, listing))
            children[k] = visit(p.folder, listing, p.outcomes, folders_seen);
        },
        4);
    std::vector<Piece> next;
    size_t k = 0;
    open = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool opened_now = k < todo.size() && todo[k] == i;
      next.push_back(std::move(pieces[i]));
      if (!opened_now) continue;
      for (auto& child : children[k]) {
        next.push_back(Piece{std::move(child), false, {}});
        ++open;
      }
      ++k;
    }
    pieces = std::move(next);
  }
  parallel_for(
      pieces.size(),
      [&](size_t i) {
        if (!pieces[i].visited) walk(pieces[i].folder, pieces[i].outcomes, folders_seen);
      },
      1);
  // Joined piece by piece, each piece freed once moved: a large library's records are held
  // once, not once more in every stage.
  std::vector<Outcome> all;
  size_t count = 0;
  for (const auto& p : pieces) count += p.outcomes.size();
  all.reserve(count);
  for (auto& p : pieces) {
    for (auto& o : p.outcomes) all.push_back(std::move(o));
    p.outcomes = std::vector<Outcome>();
  }
  return all;
}

}  // namespace

Json SkippedFolder::to_json() const {
  std::string message;
  if (reason == "unreadable")
    message = "project.json 无法读取";
  else if (reason == "malformed")
    message = "project.json 不是有效的 JSON 对象";
  else if (reason == "preset")
    message = "预设，属于创意工坊项目 " + detail;
  else if (reason == "unknown_type")
    message = "未知的项目类型「" + detail + "」";
  else
    message = "project.json 中没有项目类型";
  return Json{{"dir_path", dir_path}, {"reason", reason}, {"detail", detail}, {"message", message}};
}

std::vector<PkgFile> FileScanner::scan() const { return scan_all().files; }

ScanResult FileScanner::scan_all() const {
  ScanResult result;
  if (!stat_path(base_dir).is_dir) return result;
  std::vector<Outcome> outcomes;
  if (recursive) {
    outcomes = parallel_walk(base_dir);
  } else {
    // Only the base folder, judged by the names of all its entries.
    Listing listing;
    if (!list_folder(base_dir, listing)) throw std::runtime_error("cannot list " + base_dir);
    if (holds_project_file(listing, true)) outcomes.push_back(examine(base_dir, listing));
  }
  size_t listed = 0;
  for (const auto& o : outcomes) listed += o.file.has_value();
  result.files.reserve(listed);
  for (auto& o : outcomes) {
    if (o.file)
      result.files.push_back(std::move(*o.file));
    else if (o.skipped)
      result.skipped.push_back(std::move(*o.skipped));
    o = Outcome();
  }
  return result;
}

std::string FileScanner::format_size(std::uint64_t size) { return size_text(size, 2); }

Json FileScanner::get_summary(const std::vector<PkgFile>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  return Json{{"total_files", files.size()},
              {"total_size", total},
              {"total_size_formatted", format_size(total)}};
}

}  // namespace tarnwick

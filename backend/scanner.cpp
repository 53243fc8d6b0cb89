#include "backend/scanner.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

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
  auto info = parse_project_json_cached(folder, listing);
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
    make_room_for_projects(++folders_seen);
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

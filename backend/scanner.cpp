#include "backend/scanner.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <variant>

#include "base/parallel.h"
#include "backend/folder_copy.h"
#include "backend/output_check.h"
#include "backend/service_messages.h"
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
  // A path that cannot be resolved keeps its name as written.
  if (!is_plain_name(last_component(path))) resolve_path(absolute_path(dir_path), path);
  std::string name = last_component(path);
  std::string rest = path;
  while (name.empty() && !rest.empty()) {
    rest.pop_back();
    name = last_component(rest);
  }
#ifdef _WIN32
  if (name.size() == 2 && name[1] == ':') name = name.substr(0, 1);
#endif
  return is_plain_name(name) ? name : service_messages::root_folder_name().text;
}

// A project as the walk found it: where it lies, and its folder as the reader's cache holds it.
// Its record (a copy of the metadata) is made only when it is handed out, so a walk of a large
// library does not hold every project's metadata twice.
struct Found {
  std::shared_ptr<const ProjectInfo> info;
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::string dir_name;
  std::string dir_path;
};

// Where the project of a folder lies. `listing` is this scan's own listing of the folder: the
// package is looked up in it, never in a cache. `type` is the canonical type.
Found place_project(const std::string& folder, const Listing& listing,
                    std::shared_ptr<const ProjectInfo> info, const std::string& type) {
  Found f;
  f.dir_path = folder;
  f.dir_name = folder_name(folder);
  f.path = folder;
  f.name = f.dir_name;
  f.size = info->dir_size;
  if (type == "scene") {
    for (const Entry& e : listing) {
      if (e.name.size() >= 4 && e.name.compare(e.name.size() - 4, 4, ".pkg") == 0) {
        f.path = join_path(folder, e.name);
        f.name = e.name;
        f.size = get_file_size_cached(f.path);
        break;
      }
    }
  } else if (info->video_file && !info->video_file->empty()) {
    f.path = *info->video_file;
    f.name = last_component(*info->video_file);
  }
  f.info = std::move(info);
  return f;
}

// The record of a found project; it keeps "type" as project.json wrote it.
ProjectRecord record_of(Found&& f) {
  ProjectRecord p;
  static_cast<ProjectMetadata&>(p) = *f.info;
  p.path = std::move(f.path);
  p.name = std::move(f.name);
  p.size = f.size;
  p.dir_name = std::move(f.dir_name);
  p.dir_path = std::move(f.dir_path);
  return p;
}

bool holds_project_file(const Listing& listing, bool folders_count) {
  for (const Entry& e : listing) {
    if (e.name == "project.json" && (folders_count || !e.is_dir)) return true;
  }
  return false;
}

// What the scan makes of one folder that holds a project.json: a record or a reason.
using Outcome = std::variant<Found, SkippedFolder>;

std::string detail_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : dump_json(value);
}

// Why a folder of this project-info map is not listed.
SkippedFolder skip_reason(const std::string& folder, const ProjectInfo& info) {
  SkippedFolder s{folder, "", ""};
  if (info.file_state == ProjectFileState::Malformed) {
    s.reason = "malformed";
  } else if (info.file_state != ProjectFileState::Read) {
    s.reason = "unreadable";  // also a project.json that vanished or is a dangling link
  } else if (info.type && !is_falsy(*info.type)) {
    s.reason = "unknown_type";
    s.detail = detail_text(*info.type);
  } else if (info.dependency && !is_falsy(*info.dependency)) {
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
      return place_project(folder, listing, std::move(info), *type);
  }
  return skip_reason(folder, *info);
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

// What the scan of base_dir finds, in walk order.
Result<std::vector<Outcome>> walk_outcomes(const std::string& base_dir, bool recursive) {
  std::vector<Outcome> outcomes;
  if (!stat_path(base_dir).is_dir) return outcomes;
  // A base folder that cannot be listed is a failure with its reason, never an empty scan;
  // its texts are those of the standard library's listing error, as the log has always shown.
  Listing listing;
  if (auto ec = list_dir(base_dir, listing))
    return cause_of(std::filesystem::filesystem_error("list", fs_path(base_dir), ec));
  if (recursive) return parallel_walk(base_dir);
  // Only the base folder, judged by the names of all its entries.
  if (holds_project_file(listing, true)) outcomes.push_back(examine(base_dir, listing));
  return outcomes;
}

}  // namespace

Json SkippedFolder::to_json() const {
  const Message message = service_messages::skipped_reason(reason, detail);
  return Json{{"dir_path", dir_path},       {"reason", reason},
              {"detail", detail},           {"message", message.text},
              {"message_key", message.key}, {"message_params", message.params}};
}

Result<std::vector<ProjectRecord>> FileScanner::scan() const {
  Result<ScanResult> all = scan_all();
  if (!all) return all.why();
  return std::move(all->files);
}

Result<std::vector<SkippedFolder>> FileScanner::scan_each(
    const std::function<void(size_t)>& begin,
    const std::function<void(ProjectRecord&&)>& take) const {
  Result<std::vector<Outcome>> walked = walk_outcomes(base_dir, recursive);
  if (!walked) return walked.why();
  std::vector<Outcome>& all = walked.value();
  size_t found = 0;
  for (const auto& o : all) found += std::holds_alternative<Found>(o);
  begin(found);
  std::vector<SkippedFolder> skipped;
  for (auto& o : all) {
    if (auto* f = std::get_if<Found>(&o))
      take(record_of(std::move(*f)));
    else
      skipped.push_back(std::move(std::get<SkippedFolder>(o)));
    o = Outcome();  // each outcome freed once handed out
  }
  return skipped;
}

Result<ScanResult> FileScanner::scan_all() const {
  ScanResult result;
  Result<std::vector<SkippedFolder>> skipped =
      scan_each([&](size_t found) { result.files.reserve(found); },
                [&](ProjectRecord&& p) { result.files.push_back(std::move(p)); });
  if (!skipped) return skipped.why();
  result.skipped = std::move(skipped.value());
  return result;
}

std::string FileScanner::format_size(std::uint64_t size) { return size_text(size, 2); }

Json FileScanner::summary(const std::vector<ProjectRecord>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  return summary_of(files.size(), total);
}

Json FileScanner::summary_of(size_t files, std::uint64_t total_size) {
  return Json{{"total_files", files},
              {"total_size", total_size},
              {"total_size_formatted", format_size(total_size)}};
}

}  // namespace tarnwick

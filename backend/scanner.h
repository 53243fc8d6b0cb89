// The project library: reading one project folder, walking a tree for projects, scan summaries.
//
// Every lookup of a folder (metadata, preview, video file, folder size) and every file size is
// remembered in a process-wide least-recently-used cache keyed by the exact path text, so
// repeated scans touch the disk only for the walk and the package listing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/project.h"

namespace tarnwick {

// How far reading a folder's project.json got.
enum class ProjectFileState {
  missing,     // the folder holds no project.json
  unreadable,  // it cannot be opened, is not strict UTF-8 or starts with a byte-order mark
  malformed,   // it is not a JSON object
  read,        // its members were read (a later step may still have stopped early)
};

// What parse_project_json_cached returns for one folder: the metadata of its project record
// and what the scan needs besides. Shared through the cache: read-only.
struct ProjectInfoMap : ProjectMetadata {
  std::uint64_t dir_size = 0;
  // Why a folder may not be listed: the state of its project file and its "dependency" (the
  // workshop item that a preset belongs to).
  ProjectFileState file_state = ProjectFileState::missing;
  std::optional<Json> dependency;
};

// The four project types in their canonical spelling, or nothing. Letter case does not count:
// the program that makes the projects writes "Scene" as well as "scene".
std::optional<std::string> project_type_of(const Json& type);

// A folder that holds a project.json but is not listed, and why.
struct SkippedFolder {
  std::string dir_path;
  std::string reason;  // "unreadable", "malformed", "no_type", "preset", "unknown_type"
  std::string detail;  // the preset's workshop item, the unknown type as JSON text, or empty

  // {"dir_path", "reason", "detail", "message", "message_key", "message_params"}: message is
  // the reason in words.
  Json to_json() const;
};

struct ScanResult {
  std::vector<PkgFile> files;
  std::vector<SkippedFolder> skipped;  // in walk order
};

// Reads one folder: metadata of project.json, type flags, preview, video file and folder size.
std::shared_ptr<const ProjectInfoMap> parse_project_json_cached(const std::string& folder);
std::optional<std::string> find_preview_by_pattern_cached(const std::string& folder);
std::optional<std::string> find_video_file_cached(const std::string& folder);
std::uint64_t get_dir_size_cached(const std::string& folder);
// Size of a file (links followed); 0 when it cannot be read.
std::uint64_t get_file_size_cached(const std::string& path);

// Empties the five caches at once.
void clear_scanner_cache();

class FileScanner {
 public:
  explicit FileScanner(std::string base_dir, bool recursive = true)
      : base_dir(std::move(base_dir)), recursive(recursive) {}

  // The projects under base_dir in walk order; empty when base_dir is not a folder.
  std::vector<PkgFile> scan() const;
  // The same walk, also keeping the folders with a project.json that were passed over.
  ScanResult scan_all() const;

  // "{value} {unit}" with two decimals, dividing by 1024 through B, KB, MB, GB, TB.
  static std::string format_size(std::uint64_t size);
  // {"total_files", "total_size", "total_size_formatted"}
  static Json get_summary(const std::vector<PkgFile>& files);

  const std::string base_dir;
  const bool recursive;
};

}  // namespace tarnwick

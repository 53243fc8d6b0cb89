// Reading one project folder: the metadata of its project.json, its type, preview, video file
// and size.
//
// Every read of a folder and every file size is remembered in a process-wide least-recently-used
// cache keyed by the exact path text, so repeated scans touch the disk only for the walk and the
// package listing. The caches are safe for concurrent use and emptied only by
// clear_scanner_cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/project.h"
#include "platform/dir_listing.h"

namespace tarnwick {

// How far reading a folder's project.json got.
enum class ProjectFileState {
  Missing,     // the folder holds no project.json
  Unreadable,  // it cannot be opened, is not strict UTF-8 or starts with a byte-order mark
  Malformed,   // it is not a JSON object
  Read,        // its members were read (a later step may still have stopped early)
};

// What parse_project_json_cached returns for one folder: the metadata of its project record
// and what the scan needs besides. Shared through the cache: read-only.
struct ProjectInfo : ProjectMetadata {
  std::uint64_t dir_size = 0;
  // Why a folder may not be listed: the state of its project file and its "dependency" (the
  // workshop item that a preset belongs to).
  ProjectFileState file_state = ProjectFileState::Missing;
  std::optional<Json> dependency;
};

// The four project types in their canonical spelling, or nothing. Letter case does not count:
// the program that makes the projects writes "Scene" as well as "scene".
std::optional<std::string> project_type_of(const Json& type);

// Reads one folder: metadata of project.json, type flags, preview, video file and folder size.
std::shared_ptr<const ProjectInfo> parse_project_json_cached(const std::string& folder);
// The same, for a walk that has just listed the folder: a read looks in `listing` instead of
// listing the folder again.
std::shared_ptr<const ProjectInfo> parse_project_json_cached(const std::string& folder,
                                                             const std::vector<DirEntry>& listing);
// Bytes of every file below the folder, links to folders not entered.
std::uint64_t get_dir_size_cached(const std::string& folder);
// Size of a file (links followed); 0 when it cannot be read.
std::uint64_t get_file_size_cached(const std::string& path);

// Grows the caches, when needed, to hold a library of at least this many project folders twice
// over: a walk calls it with its count so far, so not even the first scan of a large library
// drops what it has just read.
void make_room_for_projects(size_t folders);

// Empties the caches at once.
void clear_scanner_cache();

}  // namespace tarnwick

// Fast folder listing and file status, the hot path of every scan.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick {

struct DirEntry {
  std::string name;
  bool is_dir = false;   // a folder, or a link to one
  bool is_link = false;  // a symbolic link; on Windows also a junction
};

// Lists a folder's entries in the file system's own order ("." and ".." left out).
// The system's error when the folder cannot be listed; `out` then holds what was read before it.
std::error_code list_dir(const std::string& folder, std::vector<DirEntry>& out);

struct FileStatus {
  bool exists = false;  // links followed: a dangling link does not exist
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
};

// The status of a path with links followed; `exists` false on any error.
FileStatus stat_path(const std::string& path);

}  // namespace tarnwick

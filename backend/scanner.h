// The walk of a folder tree for projects, and scan summaries. Each project folder found is read
// through the project reader's caches (project_reader.h, included for the callers that clear
// them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/project.h"
#include "backend/project_reader.h"
#include "backend/result.h"

namespace tarnwick {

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
  std::vector<ProjectRecord> files;
  std::vector<SkippedFolder> skipped;  // in walk order
};

class FileScanner {
 public:
  explicit FileScanner(std::string base_dir, bool recursive = true)
      : base_dir(std::move(base_dir)), recursive(recursive) {}

  // The projects under base_dir in walk order; empty when base_dir is not a folder, a failure
  // with its cause when base_dir cannot be listed.
  Result<std::vector<ProjectRecord>> scan() const;
  // The same walk, also keeping the folders with a project.json that were passed over.
  Result<ScanResult> scan_all() const;
  // The same walk, its records handed out one at a time in walk order: `begin` learns how many
  // there are, then `take` gets each as it is made, so a caller that writes them out never
  // holds them all at once. Answers the folders passed over; on a failure nothing was handed out.
  Result<std::vector<SkippedFolder>> scan_each(
      const std::function<void(size_t)>& begin,
      const std::function<void(ProjectRecord&&)>& take) const;

  // "{value} {unit}" with two decimals, dividing by 1024 through B, KB, MB, GB, TB.
  static std::string format_size(std::uint64_t size);
  // {"total_files", "total_size", "total_size_formatted"}
  static Json summary(const std::vector<ProjectRecord>& files);
  // The same from a count of projects and their total size.
  static Json summary_of(size_t files, std::uint64_t total_size);

  const std::string base_dir;
  const bool recursive;
};

}  // namespace tarnwick

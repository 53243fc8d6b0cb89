// The record inside each project output folder of what it was made from: the source folder,
// the workshop id, the newest modification time and total size of the source files, the
// version of Tarnwick and the options. Later runs find a project's output folder by it (titles
// change, clashes depend on the run) and tell whether the output is still current.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/result.h"
#include "backend/scanner.h"
#include "base/output_names.h"

namespace tarnwick {

// The record's file name inside a project output folder.
inline constexpr const char* OUTPUT_RECORD_NAME = ".tarnwick-output.json";

// What the source files of a project look like now: any edit, addition or removal changes it.
struct SourceState {
  std::int64_t newest_modified = 0;  // nanoseconds since 1970 (UTC) of the newest file
  std::uint64_t size = 0;            // bytes of all files
  std::uint64_t files = 0;           // number of files
  bool operator==(const SourceState& o) const {
    return newest_modified == o.newest_modified && size == o.size && files == o.files;
  }
};

// The state of every file below the folder (links to files followed, links to folders not
// entered). Unreadable parts count as nothing.
SourceState source_state(const std::string& dir_path);

struct OutputRecord {
  std::string source_folder;
  std::string workshop_id;  // empty for a local project
  SourceState source;
  std::string version;  // the Tarnwick that made the output; not part of "current"
  Json options = Json::object();
};

Json record_to_json(const OutputRecord& record);
// Nothing when the value is not a record (another program's file, a damaged one).
std::optional<OutputRecord> record_from_json(const Json& value);

std::optional<OutputRecord> read_output_record(const std::string& project_output_dir);
// Writes the record whole (a temporary file renamed into place). A failure names the project
// output folder.
Result<> write_output_record(const std::string& project_output_dir, const OutputRecord& record);
// Takes the record away before an output is remade, so that an output left half-made by a
// failure or a kill never passes for current. No record there is no failure.
Result<> remove_output_record(const std::string& project_output_dir);

// The options that shape what an output holds: a change of one of them makes it outdated.
Json shaping_options(const Json& options);

// Whether an output made under `record` still stands for the source as it is now and for these
// options. A new Tarnwick version alone is no change.
bool record_is_current(const OutputRecord& record, const SourceState& now, const Json& options);

// The folders of an output folder, and the recorded ones by what they were made from.
struct ExistingOutputs {
  std::vector<std::string> names;                     // every entry of the output folder
  std::map<std::string, std::string> by_source;       // source folder -> folder name
  std::map<std::string, std::string> by_workshop_id;  // workshop id -> folder name
};
ExistingOutputs existing_outputs(const std::string& output_dir);

// The output folder name of each record of a run, in order: by id the project's folder name;
// by title the folder that an earlier run made for it (found by its record: source folder
// first, then workshop id; each folder claimed once), else a new title name that clashes with
// nothing in the output folder or the run.
std::vector<std::string> plan_output_folders(OutputNames mode,
                                             const std::vector<ProjectRecord>& records,
                                             const std::string& output_dir);

// Whether a scanned project has an output in the output folder, and whether it is current.
struct OutputStatus {
  const char* state =
      "none";       // "none", "outdated" (changed since, or made with no record), "current"
  std::string dir;  // the project output folder; empty for "none"
};
// The output status of each record, in order. The output is found by its record (source folder,
// then workshop id), else as a folder of the project's own folder name. `options`: the options
// the output should have been made with; null compares the source files alone.
std::vector<OutputStatus> output_statuses(const std::vector<ProjectRecord>& records,
                                          const std::string& output_dir, const Json& options);

}  // namespace tarnwick

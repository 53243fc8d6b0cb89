// One project of an extraction task turned into its project output folder: a scene through
// RePKG (then its preview copied beside the result), any other project copied whole. A job
// keeps everything of its own project (its log lines, the errors that become its reason, its
// outcome), so several jobs of one task can run at once; the task writes the lines into its
// log when the job ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/extract_options.h"
#include "backend/output_check.h"
#include "backend/scanner.h"
#include "backend/task_log.h"
#include "backend/task_messages.h"
#include "backend/task_report.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace tarnwick {

// How long one RePKG run may take before it is killed.
constexpr std::chrono::milliseconds REPKG_TIMEOUT{300'000};

// The tool's version, asked once per task at its first failed scene, whichever job fails first.
class ToolVersion {
 public:
  std::string of(const std::string& tool_path);

 private:
  std::mutex mutex_;
  std::optional<std::string> version_;
};

// What every job of one task shares; fixed before the first job begins.
struct JobSettings {
  std::string output_dir;
  std::string repkg_path;
  ExtractOptions options;
  std::chrono::milliseconds repkg_timeout = REPKG_TIMEOUT;
  const ProgramFile* program = nullptr;     // the task's opened tool; null: run repkg_path
  const std::atomic<bool>* stop = nullptr;  // ends a running tool at once
  std::atomic<int>* children = nullptr;     // tools running now, counted when set
  ToolVersion* tool_version = nullptr;      // null: asked at each failure
  // The identities of every project folder the task's scan found, sorted: no project output
  // folder may be one of them or hold one. Null: none known.
  const std::vector<FileIdentity>* project_folders = nullptr;
};

// The project output folder of a project: the output folder joined with the folder name the
// project's output goes by. Fails for a name of ".", ".." or "" (the output folder itself, or
// the folder above it).
Result<std::string> project_output_dir(const std::string& output_dir, const std::string& name);

struct ProjectJob {
  // `output_name` is the folder name planned for the project (the outputNames option); empty:
  // its own folder name.
  ProjectJob(JobSettings settings, ProjectRecord record, std::string output_name = "",
             ItemReport report = {});

  JobSettings settings;
  ProjectRecord record;
  std::string output_name;
  std::string output_dir;  // output folder joined with output_name, as the report names it
  bool replace = false;    // an outdated output of an onlyChanged run is replaced
  bool output_existed = false;

  ItemReport report;               // outcome, counts, warning, links and problem of this project
  LogList lines;                   // this project's log lines, oldest first
  std::vector<Message> errors;     // its error lines, the first and the last ones
  std::size_t errors_dropped = 0;  // lines between the kept ones
  std::optional<Failure> reason;   // why it failed, when a step said so
  bool skipped = false;            // nothing done: its output was there already

  void log(const std::string& level, const Message& message, const std::string& detail = "");
  // Gives the reason of a failure; the first one given counts.
  void failed(const Message& reason, const std::string& detail = "");
  // The task's options for this project: replacing an outdated output is done as with
  // overwrite on.
  ExtractOptions options() const;
};

// The whole work of one project: passed over when its output is current (onlyChanged), else
// extracted or copied, and recorded when its output is whole. True on success.
bool run_project(ProjectJob& job);

// The job's outcome in its report once it has ended (`stopped`: the task was asked to stop).
void settle_outcome(ProjectJob& job, bool ok, bool stopped);

// The steps of run_project; each logs into the job and lets no error escape.
bool extract_scene(ProjectJob& job);
bool copy_project(ProjectJob& job);
std::optional<std::string> find_preview_image(const ProjectRecord& pkg_file);
bool copy_additional_preview(ProjectJob& job, const std::string& project_output_dir);

// Renames a whole copy at `part` into place as the folder `name` of `output`; the folder it
// replaces (when `replacing`) is moved aside first and removed only once the new one stands.
// On a failure the copy is removed and what stood there before stays.
Result<> put_in_place(ProjectJob& job, const std::string& output, const std::string& part,
                      const std::string& name, const Refusal* replacing);

}  // namespace tarnwick

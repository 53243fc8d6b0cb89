// The extraction task: one background run over an input folder that turns every project into a
// project output folder (RePKG for scene projects, a folder copy for the others), several
// projects at once, with its progress, its capped log and a stop request that ends every
// running tool and begins no further project.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/extract_options.h"
#include "backend/json.h"
#include "backend/output_check.h"
#include "backend/project_job.h"
#include "backend/scanner.h"
#include "backend/task_log.h"
#include "backend/task_report.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace tarnwick {

// "{value} {unit}" with one decimal, dividing by 1024 through B, KB, MB, GB, TB.
std::string format_size(std::uint64_t size);

// Video, web and application projects copied at once at most: copies read and write whole
// folders, and more of them side by side only make a disk seek.
constexpr std::size_t COPIES_AT_ONCE = 2;

class ExtractionTask {
 public:
  // A task that has not begun. Use create: the task's thread needs a shared owner.
  ExtractionTask(std::string input_dir, std::string output_dir, std::string repkg_path,
                 ExtractOptions options,
                 std::optional<std::vector<std::string>> targets = std::nullopt);
  static std::shared_ptr<ExtractionTask> create(
      std::string input_dir, std::string output_dir, std::string repkg_path, ExtractOptions options,
      std::optional<std::vector<std::string>> targets = std::nullopt);

  ExtractionTask(const ExtractionTask&) = delete;
  ExtractionTask& operator=(const ExtractionTask&) = delete;

  bool is_running() const { return is_running_.load(); }
  // The running flag, progress (the share of projects ended), the name of one project under way
  // and the log of one moment, read under one lock.
  struct ProgressSnapshot {
    bool is_running = false;
    int progress = 0;
    std::string current;
    LogList logs;
  };
  ProgressSnapshot progress_snapshot() const;
  void add_log(const std::string& level, const Message& message, const std::string& detail = "");
  // A line of plain text (key "text"); the task's own lines are all messages.
  void add_log(const std::string& level, const std::string& message,
               const std::string& detail = "");

  // Runs run on a detached thread that owns the task until the run ends; returns at once.
  // Called once per task.
  void start();
  void run();

  // Logs the stop notice and asks the run to begin no further project; every RePKG child under
  // way is ended at once (a folder copy under way still finishes).
  void stop();

  // The task's report as it stands, with "logs" (the log as progress_snapshot has it) added.
  Json report() const;

  // True from start until the run has done its last work on disk (the statistics lines may
  // still follow); also while a stopped task finishes its projects. A new task waits for this.
  bool is_active() const { return active_.load(); }

  const std::string input_dir;
  const std::string output_dir;
  const std::string repkg_path;
  const ExtractOptions options;
  const std::optional<std::vector<std::string>> targets;
  // The RePKG time limit; tests shorten it.
  std::chrono::milliseconds repkg_timeout = REPKG_TIMEOUT;
  // Projects under way at once at most; 0: as many as the machine has cores.
  std::size_t workers = 0;
  // The memory the scenes under way may take together; 0: scene_memory_budget().
  std::uint64_t memory_budget = 0;

 private:
  // The steps of the run, in their order. A step that returns false or nothing has ended the
  // task early.
  void begin_run();
  void log_banner(const Message& title);
  void log_configuration();
  bool check_tool();
  std::optional<std::vector<ProjectRecord>> scan_input();
  void open_report_items(const std::vector<ProjectRecord>& records);
  void log_scan_summary(const std::vector<ProjectRecord>& records);
  bool prepare_output_dir(const std::vector<ProjectRecord>& records);
  void process_projects(const std::vector<ProjectRecord>& records);
  void finish_run();
  void log_statistics(double elapsed);

  // The projects under way (extraction_task.cpp): which one may begin next, and what is done
  // when one begins and ends.
  struct Schedule;
  void work(Schedule& schedule, const std::vector<ProjectRecord>& records);
  void run_one(std::size_t index, const ProjectRecord& record);
  void begin_project(std::size_t index, const ProjectRecord& record);
  void end_project(std::size_t index, ProjectJob& job, bool ok, double seconds);
  // Writes lines into the log (and the log file) together, none of another block between them.
  void add_block(const LogList& lines);
  void write_to_log_file(const LogList& lines);
  void append_to_log(const LogList& lines);  // with mutex_ held

  void finish_early(const Message& reason, const std::string& detail = "");
  void end_report();

  ProgramFile program_;  // the RePKG file, opened and checked at the start
  ToolVersion tool_version_;
  std::atomic<bool> stop_event_{false};
  std::atomic<int> children_{0};  // RePKG children of this task running now
  std::atomic<int> progress_{0};
  std::string current_file_;  // guarded by mutex_
  LogList logs_;              // guarded by mutex_
  std::atomic<bool> is_running_{false};
  std::chrono::steady_clock::time_point start_time_{};
  // Guarded by mutex_ while projects run.
  std::size_t processed_count_ = 0;
  std::size_t ended_count_ = 0;
  std::size_t success_count_ = 0;
  std::size_t failed_count_ = 0;
  // Guarded by mutex_: the projects under way (index, name), by the order they began.
  std::vector<std::pair<std::size_t, std::string>> under_way_;

  TaskReport report_;         // guarded by mutex_
  bool ended_early_ = false;  // guarded by mutex_
  // The identities of every project folder the scan found (the selection or not), sorted, set
  // before the first project: no project output folder may be one of them or hold one.
  std::vector<FileIdentity> project_folders_;
  // The identity of each selected project's folder when the scan found it, by record.
  std::vector<std::optional<FileIdentity>> scanned_as_;
  // The planned output folder names, by record; set before the projects begin.
  std::vector<std::string> output_names_;

  mutable std::mutex mutex_;
  std::mutex block_mutex_;  // one block of lines at a time into the log and the log file
  std::mutex schedule_mutex_;
  std::condition_variable schedule_changed_;  // a project ended, or a stop was asked for
  std::atomic<bool> active_{false};
  std::weak_ptr<ExtractionTask> self_;
};

// What a start request asks for, as read from its body.
struct TaskRequest {
  std::string input_path;
  std::string output_path;
  std::string repkg_path = DEFAULT_REPKG_PATH;  // relative: to the application folder
  ExtractOptions options;
  std::optional<std::vector<std::string>> targets;
};

// What a start request would take up, from the same scan and the same choice of projects as the
// task's own; nothing is written.
struct SelectionEstimate {
  std::size_t count = 0;
  std::uint64_t bytes = 0;                 // likely added to the output folder
  std::optional<std::uint64_t> available;  // free space there, when it can be asked
};
Result<SelectionEstimate> estimate_selection(const TaskRequest& request);

// The process's one current task. A start is refused while the last started task still works
// on disk (two tasks would write the same output folders); a stop forgets the current task at
// once, while its report stays readable until the next start.
class TaskSlot {
 public:
  // The task started, or why none was.
  Result<std::shared_ptr<ExtractionTask>> start(TaskRequest request);
  std::shared_ptr<ExtractionTask> current() const;
  void stop();
  // The last started task's report with its log, or the idle report.
  Json report() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ExtractionTask> current_;
  std::shared_ptr<ExtractionTask> last_started_;
};

TaskSlot& task_slot();

}  // namespace tarnwick

// The extraction task: one background run over an input folder that turns every project into a
// project output folder (RePKG for scene projects, a folder copy for the others), with its
// progress, its capped log and a stop request honoured between items.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/extract_options.h"
#include "backend/json.h"
#include "backend/output_check.h"
#include "backend/scanner.h"
#include "backend/task_log.h"
#include "backend/task_report.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace tarnwick {

// How long one RePKG run may take before it is killed. Item processing hands it to the process
// runner for each package.
constexpr std::chrono::milliseconds REPKG_TIMEOUT{300'000};

class RePKGExecutor {
 public:
  // A task that has not begun. Use create: the task's thread needs a shared owner.
  RePKGExecutor(std::string input_dir, std::string output_dir, std::string repkg_path,
                ExtractOptions options,
                std::optional<std::vector<std::string>> targets = std::nullopt);
  static std::shared_ptr<RePKGExecutor> create(
      std::string input_dir, std::string output_dir, std::string repkg_path, ExtractOptions options,
      std::optional<std::vector<std::string>> targets = std::nullopt);

  RePKGExecutor(const RePKGExecutor&) = delete;
  RePKGExecutor& operator=(const RePKGExecutor&) = delete;

  bool is_running() const { return is_running_.load(); }
  int get_progress() const { return progress_.load(); }
  std::string get_current_file() const;
  // The log as it is now, oldest first; the copy never changes afterwards.
  LogList get_logs() const;
  // The running flag, progress, current file and log of one moment, read under one lock (the
  // task's thread changes them together), for the progress answer and the log stream.
  struct ProgressSnapshot {
    bool is_running = false;
    int progress = 0;
    std::string current;
    LogList logs;
  };
  ProgressSnapshot progress_snapshot() const;
  static std::string get_timestamp();
  void add_log(const std::string& level, const Message& message, const std::string& detail = "");
  // A line of plain text (key "text"); the task's own lines are all messages.
  void add_log(const std::string& level, const std::string& message,
               const std::string& detail = "");

  // Runs run on a detached thread that owns the task until the run ends; returns at once.
  // Called once per task.
  void start();
  void run();

  bool extract_scene(const PkgFile& pkg_file);
  // The tool's run of extract_scene; `tool_lines` gets the tool's error lines.
  bool run_scene_tool(const PkgFile& pkg_file, std::vector<std::string>& tool_lines);
  bool copy_project(const PkgFile& pkg_file);
  std::optional<std::string> find_preview_image(const PkgFile& pkg_file) const;
  bool copy_additional_preview(const PkgFile& pkg_file, const std::string& project_output_dir);
  // "{value} {unit}" with one decimal, dividing by 1024 through B, KB, MB, GB, TB.
  static std::string format_size(std::uint64_t size);

  // Logs the stop notice and asks the run to stop before its next item; a RePKG child under way
  // is ended at once (a folder copy under way still finishes).
  void stop();

  // The task's report as it stands, with "logs" (the log as get_logs has it) added.
  Json get_report() const;

  // Item processing tells the report what the log lines alone do not: that a folder copy was
  // skipped because its target was present, and each output line of the tool (its counts).
  void item_skipped();
  void item_output_line(const std::string& line);
  // Why the item under way failed, in one sentence (the first one given counts), with the
  // system's text behind it; a warning of an item that still succeeded; the facts of a failed
  // scene for a bug report.
  void item_failed(const Message& reason, const std::string& detail = "");
  void item_warning(const Message& warning);
  void item_problem(Json problem);
  // The counts the unpacker reported for the item under way (entries written and skipped).
  std::optional<std::pair<long long, long long>> item_entry_counts() const;
  // Renames a whole copy into place (item processing).
  void put_in_place(const std::string& output, const std::string& part, const std::string& name,
                    const Refusal* replacing);
  // A link of the project that its copy left out: logged and named in the item's report.
  void item_link_left_out(const std::string& link);

  // The project output folder name of the item under way: the one planned for it by the run
  // (named by the outputNames option), else the project's own folder name.
  std::string output_folder_name(const PkgFile& pkg_file) const;
  // The options for the item under way: an outdated output of an onlyChanged run is replaced as
  // with overwrite on.
  ExtractOptions item_options() const;

  // True from start until the run has done its last work on disk (the statistics lines may
  // still follow); also while a stopped task finishes its item. A new task waits for this.
  bool is_active() const { return active_.load(); }

  const std::string input_dir;
  const std::string output_dir;
  const std::string repkg_path;
  const ExtractOptions options;
  const std::optional<std::vector<std::string>> targets;
  // The RePKG time limit; tests shorten it.
  std::chrono::milliseconds repkg_timeout = REPKG_TIMEOUT;

 private:
  // The steps of the run, in their order. A step that returns false or nothing has ended the
  // task early.
  void begin_run();
  void log_banner(const Message& title);
  void log_configuration();
  bool check_tool();
  std::optional<std::vector<PkgFile>> scan_input();
  void open_report_items(const std::vector<PkgFile>& records);
  void log_scan_summary(const std::vector<PkgFile>& records);
  bool prepare_output_dir(const std::vector<PkgFile>& records);
  void process_items(const std::vector<PkgFile>& records);
  void process_item(std::size_t index, const std::vector<PkgFile>& records);
  void log_item_heading(std::size_t index, std::size_t total, const PkgFile& record);
  void log_item_result(bool ok, double seconds);
  void finish_run();
  void log_statistics(double elapsed);

  // The output folders of the run and the record of each (item_outputs.cpp).
  void plan_output_folders(const std::vector<PkgFile>& records);
  bool output_is_current(std::size_t index, const PkgFile& record);
  void forget_output_record(const PkgFile& record);
  void record_output(const PkgFile& record);

  void finish_early(const Message& reason, const std::string& detail = "");
  void keep_item_error(const LogEntry& entry);
  void begin_item(std::size_t index);
  void end_item(std::size_t index, bool ok);
  void end_report();

  ProgramFile program_;  // the RePKG file, opened and checked at the start
  std::atomic<bool> stop_event_{false};
  std::atomic<bool> child_running_{false};  // a RePKG child of this task runs now
  std::atomic<int> progress_{0};
  std::string current_file_;  // guarded by mutex_
  LogList logs_;              // guarded by mutex_
  std::atomic<bool> is_running_{false};
  std::chrono::steady_clock::time_point start_time_{};
  int processed_count_ = 0;
  int success_count_ = 0;
  int failed_count_ = 0;

  // The report, and the error lines of the item under way that become its reason.
  TaskReport report_;                     // guarded by mutex_
  std::optional<std::size_t> open_item_;  // guarded by mutex_
  std::vector<Message> item_errors_;      // guarded by mutex_
  std::size_t item_errors_dropped_ = 0;   // guarded by mutex_: lines between the kept ones
  bool item_was_skipped_ = false;         // guarded by mutex_
  std::optional<Cause> item_reason_;      // guarded by mutex_
  // The identities of every project folder the scan found (the selection or not), set before
  // the first item: no project output folder may be one of them or hold one.
  std::vector<FileIdentity> project_folders_;
  std::optional<std::string> tool_version_;  // asked once, at the first failed scene
  bool ended_early_ = false;                 // guarded by mutex_

  // Used by the task's thread alone: the planned output folder names, by record, and the item
  // under way's folder and whether it replaces an outdated output.
  std::vector<std::string> output_names_;
  std::string item_output_dir_;
  std::string item_output_name_;
  bool item_replace_ = false;
  bool item_output_existed_ = false;

  mutable std::mutex mutex_;
  std::atomic<bool> active_{false};
  std::weak_ptr<RePKGExecutor> self_;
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
SelectionEstimate estimate_selection(const TaskRequest& request);

// The process's one current task. A start is refused while the last started task still works
// on disk (two tasks would write the same output folders); a stop forgets the current task at
// once, while its report stays readable until the next start.
class TaskSlot {
 public:
  struct StartAnswer {
    std::shared_ptr<RePKGExecutor> task;  // null when refused
    Message error;                        // why it was refused
  };
  StartAnswer start(TaskRequest request);
  std::shared_ptr<RePKGExecutor> current() const;
  void stop();
  // The last started task's report with its log, or the idle report.
  Json report() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RePKGExecutor> current_;
  std::shared_ptr<RePKGExecutor> last_started_;
};

TaskSlot& task_slot();

}  // namespace tarnwick

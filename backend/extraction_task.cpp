#include "backend/extraction_task.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "backend/app_dir.h"
#include "backend/log_file.h"
#include "backend/output_record.h"
#include "backend/scene_cost.h"
#include "base/parallel.h"
#include "base/unicode_text.h"
#include "backend/service_messages.h"
#include "backend/task_messages.h"
#include "base/paths.h"
#include "base/size_text.h"
#include "base/text_cut.h"
#include "platform/error_text.h"
#include "platform/process_info.h"

namespace tarnwick {

namespace {

namespace msg = task_messages;

std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ItemReport item_report_for(const ProjectRecord& record, const std::string& output_dir,
                           const std::string& output_name) {
  ItemReport item;
  item.dir_path = record.dir_path;
  const auto title = optional_text(record.title);
  item.title = bounded_text(title ? *title : record.dir_name);
  item.type = record.is_scene   ? "scene"
              : record.is_video ? "video"
              : record.is_web   ? "web"
                                : "application";
  item.output_dir = join_path(output_dir, output_name);
  return item;
}

// The records whose folder is one of `targets`, in scan order.
std::vector<ProjectRecord> only_targets(std::vector<ProjectRecord> records,
                                        const std::vector<std::string>& targets) {
  std::vector<ProjectRecord> kept;
  for (auto& record : records) {
    for (const auto& target : targets) {
      if (record.dir_path == target) {
        kept.push_back(std::move(record));
        break;
      }
    }
  }
  return kept;
}

// The names of the options that are on, joined by ", ".
std::string names_of_options_on(const ExtractOptions& options) {
  std::string names;
  const Json flags = options.to_json();
  for (const auto& [name, on] : flags.items()) {
    if (!on.is_boolean() || !on.get<bool>()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

struct ScanCounts {
  std::uint64_t total_size = 0;
  std::size_t scenes = 0, videos = 0, webs = 0, applications = 0;
};

ScanCounts count_records(const std::vector<ProjectRecord>& records) {
  ScanCounts counts;
  for (const auto& r : records) {
    counts.total_size += r.size;
    counts.scenes += r.is_scene;
    counts.videos += r.is_video;
    counts.webs += r.is_web;
    counts.applications += r.is_application;
  }
  return counts;
}

}  // namespace

ExtractionTask::ExtractionTask(std::string input_dir, std::string output_dir,
                               std::string repkg_path, ExtractOptions options,
                               std::optional<std::vector<std::string>> targets)
    : input_dir(std::move(input_dir)),
      output_dir(std::move(output_dir)),
      repkg_path(std::move(repkg_path)),
      options(options),
      targets(std::move(targets)) {}

std::shared_ptr<ExtractionTask> ExtractionTask::create(
    std::string input_dir, std::string output_dir, std::string repkg_path, ExtractOptions options,
    std::optional<std::vector<std::string>> targets) {
  auto task = std::make_shared<ExtractionTask>(std::move(input_dir), std::move(output_dir),
                                               std::move(repkg_path), options, std::move(targets));
  task->self_ = task;
  return task;
}

ExtractionTask::ProgressSnapshot ExtractionTask::progress_snapshot() const {
  std::lock_guard lock(mutex_);
  return {is_running_.load(), progress_.load(), current_file_, logs_};
}

void ExtractionTask::add_log(const std::string& level, const std::string& message,
                             const std::string& detail) {
  add_log(level, plain_text(message), detail);
}

void ExtractionTask::add_log(const std::string& level, const Message& message,
                             const std::string& detail) {
  add_block({make_log_entry(level, message, detail)});
}

void ExtractionTask::add_block(const LogList& lines) {
  std::lock_guard block(block_mutex_);
  write_to_log_file(lines);
  std::lock_guard lock(mutex_);
  append_to_log(lines);
}

void ExtractionTask::write_to_log_file(const LogList& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const auto& entry : lines)
    texts.push_back(entry->level + " " + entry->message +
                    (entry->detail.empty() ? "" : " | " + entry->detail));
  write_log_lines("任务", texts);
}

void ExtractionTask::append_to_log(const LogList& lines) {
  logs_.insert(logs_.end(), lines.begin(), lines.end());
  if (logs_.size() > MAX_LOG_ENTRIES)
    logs_.erase(logs_.begin(), logs_.begin() + static_cast<long>(logs_.size() - MAX_LOG_ENTRIES));
}

void ExtractionTask::start() {
  std::shared_ptr<ExtractionTask> self = self_.lock();
  if (!self) throw std::logic_error("ExtractionTask::start needs a task made by create");
  active_ = true;
  {
    // The report says "running" from the moment the start is accepted, before the thread runs.
    std::lock_guard lock(mutex_);
    report_.state = "running";
    report_.started_at = utc_timestamp();
    report_.input_dir = input_dir;
    report_.output_dir = output_dir;
    report_.repkg_path = repkg_path;
    report_.options = options.to_json();
    if (targets) report_.targets = Json(*targets);
  }
  try {
    // The thread owns the task until the run ends; detached, it never holds the process back.
    std::thread([self] { self->run(); }).detach();
  } catch (const std::exception& e) {
    add_log("error", msg::thread_start_failed(error_text(e)));
    finish_early(msg::thread_start_failed(error_text(e)));
  }
}

void ExtractionTask::stop() {
  add_log("warning", msg::stopping());
  stop_event_ = true;
  {
    std::lock_guard lock(mutex_);
    if (report_.state == "running") report_.state = "stopping";
  }
  // Every running RePKG child sees the flag within milliseconds and is ended, and then the
  // run ends; waiting for that briefly lets a start right after the stop be accepted.
  {
    std::lock_guard lock(schedule_mutex_);
    schedule_changed_.notify_all();
  }
  if (children_ > 0) {
    for (int i = 0; i < 200 && active_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json ExtractionTask::report() const {
  TaskReport report;
  LogList logs;
  {
    // A copy under the lock, the JSON outside it: the task's thread is held up the least.
    std::lock_guard lock(mutex_);
    report = report_;
    logs = logs_;
  }
  Json j = report.to_json();
  j["logs"] = logs_to_json(logs);
  return j;
}

// The report's last word: ended (or stopped, when a stop was asked for), with the end time, in
// the same moment as the task stops working on disk, so that "stopping" lasts exactly as long as
// a new start would be refused. A stopped task's progress is the share really processed.
// Called with mutex_ held.
void ExtractionTask::end_report() {
  report_.current_item.reset();
  report_.state = stop_event_ ? "stopped" : "ended";
  report_.ended_at = utc_timestamp();
  std::size_t done = 0;
  for (const auto& item : report_.items) done += item.outcome != "not_reached";
  if (stop_event_ && !report_.items.empty())
    report_.progress = static_cast<int>(done * 100 / report_.items.size());
  else
    report_.progress = progress_.load();
  active_ = false;
}

void ExtractionTask::finish_early(const Message& reason, const std::string& detail) {
  std::lock_guard lock(mutex_);
  report_.end_reason = bounded_text(reason.text);
  report_.end_reason_message = bounded_message(reason);
  report_.end_reason_detail = bounded_detail(detail);
  is_running_ = false;
  ended_early_ = true;
  end_report();
}

std::string format_size(std::uint64_t size) { return size_text(size, 1); }

void ExtractionTask::run() {
  begin_run();
  try {
    log_configuration();
    if (!check_tool()) return;
    std::optional<std::vector<ProjectRecord>> records = scan_input();
    if (!records) return;
    output_names_ = plan_output_folders(options.output_names, *records, output_dir);
    open_report_items(*records);
    log_scan_summary(*records);
    if (!prepare_output_dir(*records)) return;
    process_projects(*records);
  } catch (const std::exception& e) {
    // Only a failure outside the items (they catch their own) gets here, such as memory.
    const Message reason = msg::task_exception(msg::system_error(error_text(e)));
    add_log("error", reason);
    std::lock_guard lock(mutex_);
    report_.end_reason = reason.text;
    report_.end_reason_message = reason;
  }
  finish_run();
}

void ExtractionTask::begin_run() {
  {
    std::lock_guard lock(mutex_);
    is_running_ = true;
    progress_ = 0;
    logs_.clear();
  }
  start_time_ = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  processed_count_ = ended_count_ = success_count_ = failed_count_ = 0;
}

// A framed heading and the blank line after it.
void ExtractionTask::log_banner(const Message& title) {
  add_log("info", msg::banner_top());
  add_log("info", title);
  add_log("info", msg::banner_bottom());
  add_log("info", msg::blank());
}

void ExtractionTask::log_configuration() {
  log_banner(msg::banner_run());
  add_log("info", msg::config_heading());
  add_log("info", msg::input_dir_line(input_dir));
  add_log("info", msg::output_dir_line(output_dir));
  add_log("info", msg::repkg_path_line(repkg_path));
  add_log("info", msg::options_line(names_of_options_on(options)));
  if (options.output_names != OutputNames::Id)
    add_log("info", options.output_names == OutputNames::Title ? msg::output_names_title()
                                                               : msg::output_names_title_id());
  add_log("info", msg::blank());
}

bool ExtractionTask::check_tool() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fs_path(repkg_path), ec)) {
    add_log("error", msg::tool_missing());
    add_log("error", msg::tool_missing_path(repkg_path));
    add_log("error", msg::tool_missing_hint());
    finish_early(msg::tool_missing_reason(repkg_path));
    return false;
  }
  // The file is opened once, checked as opened, and every item runs that open file.
  if (auto why = open_program(repkg_path, program_)) {
    add_log("error", msg::tool_refused(repkg_path, *why));
    finish_early(msg::tool_refused(repkg_path, *why));
    return false;
  }
  add_log("success", msg::tool_ready());
  add_log("info", msg::blank());
  return true;
}

// The projects of the input folder, narrowed to the targets when the task has some; nothing
// when there are none or the scan failed.
std::optional<std::vector<ProjectRecord>> ExtractionTask::scan_input() {
  Result<std::vector<ProjectRecord>> scanned = FileScanner(input_dir, options.recursive).scan();
  if (!scanned) {
    add_log("error", msg::scan_failed(scanned.error()), scanned.detail());
    finish_early(msg::scan_failed(scanned.error()), scanned.detail());
    return std::nullopt;
  }
  std::vector<ProjectRecord> records = std::move(scanned.value());
  project_folders_.clear();
  for (const auto& r : records)
    if (auto id = file_identity(r.dir_path)) project_folders_.push_back(*id);
  // Sorted, so that each project's output folder is looked up among them in log time.
  std::sort(project_folders_.begin(), project_folders_.end());
  project_folders_.erase(std::unique(project_folders_.begin(), project_folders_.end()),
                         project_folders_.end());
  if (targets && !targets->empty()) {
    records = only_targets(std::move(records), *targets);
    add_log("info", msg::targets_line(records.size()));
  }
  scanned_as_.clear();
  for (const auto& r : records) scanned_as_.push_back(file_identity(r.dir_path));
  if (records.empty()) {
    add_log("warning", msg::nothing_found());
    add_log("warning", msg::nothing_found_hint(input_dir));
    finish_early(msg::nothing_found_reason(input_dir));
    return std::nullopt;
  }
  return records;
}

void ExtractionTask::open_report_items(const std::vector<ProjectRecord>& records) {
  std::lock_guard lock(mutex_);
  report_.items.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    report_.items.push_back(item_report_for(records[i], output_dir, output_names_.at(i)));
}

void ExtractionTask::log_scan_summary(const std::vector<ProjectRecord>& records) {
  const ScanCounts counts = count_records(records);
  add_log("info", msg::scan_heading());
  add_log("info", msg::found_line(records.size()));
  if (counts.scenes) add_log("info", msg::scenes_line(counts.scenes));
  if (counts.videos) add_log("info", msg::videos_line(counts.videos));
  if (counts.webs) add_log("info", msg::webs_line(counts.webs));
  if (counts.applications) add_log("info", msg::applications_line(counts.applications));
  add_log("info", msg::total_size_line(format_size(counts.total_size), counts.total_size));
  add_log("info", msg::blank());
}

// The output folder can be made and written to and has room for the selection; otherwise the
// run ends here with that one reason and no project is attempted.
bool ExtractionTask::prepare_output_dir(const std::vector<ProjectRecord>& records) {
  const std::uint64_t needed =
      estimated_output_bytes(records, output_dir, options.overwrite, output_names_);
  std::optional<std::uint64_t> available;
  Result<> ready = check_output_dir(output_dir);
  if (ready) {
    available = free_space(output_dir);
    ready = check_room(output_dir, needed, available);
  }
  {
    std::lock_guard lock(mutex_);
    report_.estimated_bytes = needed;
    report_.available_bytes = available;
  }
  if (!ready) {
    add_log("error", ready.error(), ready.detail());
    finish_early(ready.error(), ready.detail());
    return false;
  }
  add_log("success", msg::output_dir_ready());
  add_log("info", msg::blank());
  return true;
}

// The projects waiting and under way. Several run at once, as many as there are workers, as
// long as the scenes under way fit the memory budget (one always runs), no more copies than
// COPIES_AT_ONCE run together, and no two that share a project output folder run together.
struct ExtractionTask::Schedule {
  // In the order they are taken up: the copies first (two at a time, beside the scenes), then the
  // scenes, the costliest first (so that the last to end is not a large one begun late).
  std::vector<std::size_t> waiting;
  std::vector<std::uint64_t> cost;  // by record: a scene's memory, 0 for a copy
  std::vector<std::string> folder;  // by record: its output folder name as the disk compares it
  std::set<std::string> busy;       // the output folders in use
  // The waiting projects of each output folder: only the first of the selection may begin.
  std::map<std::string, std::set<std::size_t>> by_folder;
  std::uint64_t budget = 0;
  std::uint64_t in_use = 0;
  std::size_t copies = 0;
};

namespace {

// Output folder names as a case-blind, normalising file system compares them (two names taken
// for one folder that a file system keeps apart only run one after another, never wrong).
std::string folder_key(const std::string& name) { return caseless_key(name); }

}  // namespace

void ExtractionTask::process_projects(const std::vector<ProjectRecord>& records) {
  log_banner(msg::banner_items());
  Schedule schedule;
  const std::size_t total = records.size();
  schedule.cost.assign(total, 0);
  schedule.folder.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    schedule.waiting.push_back(i);
    schedule.folder.push_back(folder_key(output_names_.at(i)));
    schedule.by_folder[schedule.folder.back()].insert(i);
  }
  std::size_t threads = workers ? workers : usable_cores();
  threads = std::min(threads, total);
  if (threads > 1) {
    // A scene's cost matters only when scenes run side by side.
    schedule.budget = memory_budget ? memory_budget : scene_memory_budget();
    // Without conversion an unpacker holds little beside one entry: its packages are not read
    // for a cost that would tell nothing.
    parallel_for(
        total,
        [&](std::size_t i) {
          if (!records[i].is_scene) return;
          schedule.cost[i] =
              options.convert_tex ? scene_memory_cost(records[i], true) : UNPACKER_BASE_BYTES;
        },
        16);
    const auto key = [&](std::size_t i) {
      return std::make_pair(records[i].is_scene, ~schedule.cost[i]);
    };
    std::stable_sort(schedule.waiting.begin(), schedule.waiting.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  }
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t)
      helpers.emplace_back([&] { work(schedule, records); });
  } catch (const std::system_error&) {
    // Fewer helpers than hoped: the ones started and this thread share the projects.
  }
  work(schedule, records);
  for (auto& helper : helpers) helper.join();
  if (stop_event_ && !schedule.waiting.empty()) add_log("warning", msg::stopped_before_item());
}

// Takes the next project that may begin, runs it and gives its place back, until none is left
// or a stop was asked for.
void ExtractionTask::work(Schedule& schedule, const std::vector<ProjectRecord>& records) {
  std::unique_lock lock(schedule_mutex_);
  for (;;) {
    if (stop_event_ || schedule.waiting.empty()) return;
    auto next = std::find_if(schedule.waiting.begin(), schedule.waiting.end(), [&](std::size_t i) {
      if (schedule.busy.count(schedule.folder[i])) return false;
      if (*schedule.by_folder[schedule.folder[i]].begin() != i) return false;
      if (!records[i].is_scene) return schedule.copies < COPIES_AT_ONCE;
      return schedule.in_use == 0 || schedule.in_use + schedule.cost[i] <= schedule.budget;
    });
    if (next == schedule.waiting.end()) {
      schedule_changed_.wait(lock);
      continue;
    }
    const std::size_t index = *next;
    schedule.waiting.erase(next);
    schedule.by_folder[schedule.folder[index]].erase(index);
    const bool copy = !records[index].is_scene;
    schedule.busy.insert(schedule.folder[index]);
    schedule.in_use += schedule.cost[index];
    schedule.copies += copy;
    lock.unlock();

    try {
      run_one(index, records[index]);
    } catch (const std::exception& e) {
      // Only a failure outside the project's steps gets here (memory, most likely); the
      // project's place is given back all the same, so the others go on.
      add_log("error", msg::task_exception(msg::system_error(error_text(e))));
    }

    lock.lock();
    schedule.busy.erase(schedule.folder[index]);
    schedule.in_use -= schedule.cost[index];
    schedule.copies -= copy;
    schedule_changed_.notify_all();
  }
}

void ExtractionTask::run_one(std::size_t index, const ProjectRecord& record) {
  begin_project(index, record);
  JobSettings settings{output_dir,   repkg_path, options,        repkg_timeout,     &program_,
                       &stop_event_, &children_, &tool_version_, &project_folders_, input_dir};
  ItemReport item;
  {
    std::lock_guard lock(mutex_);
    item = report_.items.at(index);
  }
  ProjectJob job(std::move(settings), record, output_names_.at(index), std::move(item));
  job.scanned_as = scanned_as_.at(index);
  const auto started = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    ok = run_project(job);
  } catch (const std::exception& e) {
    // Only a failure outside the steps (they catch their own) gets here, such as memory.
    job.log("error", msg::task_exception(msg::system_error(error_text(e))));
  }
  end_project(index, job, ok, seconds_since(started));
}

void ExtractionTask::begin_project(std::size_t index, const ProjectRecord& record) {
  std::lock_guard lock(mutex_);
  ++processed_count_;
  under_way_.emplace_back(index, bounded_text(record.name));
  current_file_ = under_way_.front().second;
  report_.current_item = under_way_.front().first;
}

namespace {

// The heading of a project's block: its number in the order the projects ended, its type,
// name and size.
LogList heading_lines(std::size_t number, std::size_t total, const ProjectRecord& record) {
  LogList lines;
  const auto add = [&](const Message& m) { lines.push_back(make_log_entry("info", m)); };
  add(msg::item_heading(number, total));
  if (record.is_scene)
    add(msg::type_scene());
  else if (record.is_video)
    add(msg::type_video());
  else if (record.is_web)
    add(msg::type_web());
  else if (record.is_application)
    add(msg::type_application());
  if (const auto title = optional_text(record.title))
    add(msg::title_line(*title));
  else
    add(msg::file_line(record.name));
  if (const auto id = optional_text(record.workshop_id)) add(msg::workshop_id_line(*id));
  add(msg::folder_line(record.dir_name));
  add(msg::size_line(format_size(record.size), record.size));
  return lines;
}

}  // namespace

// A project has ended: its outcome goes into the report and its lines, under a heading and
// with its result, into the log as one block.
void ExtractionTask::end_project(std::size_t index, ProjectJob& job, bool ok, double seconds) {
  settle_outcome(job, ok, stop_event_);
  const std::string time = two_decimals(seconds);
  const std::string detail = msg::item_time(time);
  // One project's block at a time, numbered in the order the blocks reach the log.
  std::lock_guard block_lock(block_mutex_);
  std::size_t number, total;
  {
    std::lock_guard lock(mutex_);
    number = ended_count_ + 1;
    total = report_.items.size();
  }
  LogList block = heading_lines(number, total, job.record);
  block.insert(block.end(), job.lines.begin(), job.lines.end());
  block.push_back(ok ? make_log_entry("success", msg::item_ok(time), detail)
                     : make_log_entry("error", msg::item_failed(time), detail));
  block.push_back(make_log_entry("info", msg::blank()));
  write_to_log_file(block);

  std::lock_guard lock(mutex_);
  append_to_log(block);
  ended_count_ = number;
  ++(ok ? success_count_ : failed_count_);
  report_.items.at(index) = std::move(job.report);
  progress_ = static_cast<int>(static_cast<double>(number) / static_cast<double>(total) * 100);
  report_.progress = progress_.load();
  under_way_.erase(std::find_if(under_way_.begin(), under_way_.end(),
                                [&](const auto& p) { return p.first == index; }));
  if (!under_way_.empty()) {
    // Another project under way is named; the last one's name stays until the next begins.
    current_file_ = under_way_.front().second;
    report_.current_item = under_way_.front().first;
  }
}

// The run has done its work on disk: the running flag falls, the statistics follow, and then
// the report's end lets a new task start.
void ExtractionTask::finish_run() {
  {
    std::lock_guard lock(mutex_);
    if (ended_early_) return;  // the report says why already
    is_running_ = false;
    progress_ = 100;
    current_file_.clear();
  }
  const double elapsed = seconds_since(start_time_);
  try {
    log_statistics(elapsed);
  } catch (const std::exception&) {
    // Nothing left to tell anyone; the task has ended either way.
  }
  std::lock_guard lock(mutex_);
  end_report();
}

void ExtractionTask::log_statistics(double elapsed) {
  std::size_t processed, successes, failures;
  {
    std::lock_guard lock(mutex_);
    processed = processed_count_;
    successes = success_count_;
    failures = failed_count_;
  }
  log_banner(msg::banner_statistics());
  add_log("info", msg::processed_line(processed));
  add_log("success", msg::succeeded_line(successes));
  if (failures > 0) add_log("error", msg::failed_line(failures));
  add_log("info", msg::total_time_line(two_decimals(elapsed)));
  if (successes > 0)
    add_log("info", msg::average_time_line(two_decimals(elapsed / static_cast<double>(successes))));
  add_log("info", msg::blank());
  add_log("success", msg::task_done());
}

Result<SelectionEstimate> estimate_selection(const TaskRequest& request) {
  Result<std::vector<ProjectRecord>> scanned =
      FileScanner(request.input_path, request.options.recursive).scan();
  if (!scanned) return scanned.why();
  std::vector<ProjectRecord> records = std::move(scanned.value());
  if (request.targets && !request.targets->empty())
    records = only_targets(std::move(records), *request.targets);
  SelectionEstimate e;
  e.count = records.size();
  const auto names =
      plan_output_folders(request.options.output_names, records, request.output_path);
  e.bytes = estimated_output_bytes(records, request.output_path, request.options.overwrite, names);
  e.available = free_space(request.output_path);
  return e;
}

Result<std::shared_ptr<ExtractionTask>> TaskSlot::start(TaskRequest request) {
  if (request.input_path.empty() || request.output_path.empty())
    return failure(service_messages::path_required());
  std::string repkg = std::move(request.repkg_path);
  if (!is_absolute_path(repkg)) repkg = join_path(app_dir(), repkg);

  std::lock_guard lock(mutex_);
  if (last_started_ && last_started_->is_active())
    return failure(service_messages::task_already_running());
  auto task = ExtractionTask::create(std::move(request.input_path), std::move(request.output_path),
                                     std::move(repkg), request.options, std::move(request.targets));
  current_ = task;
  last_started_ = task;
  task->start();
  return task;
}

std::shared_ptr<ExtractionTask> TaskSlot::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void TaskSlot::stop() {
  std::shared_ptr<ExtractionTask> task;
  {
    std::lock_guard lock(mutex_);
    task = std::move(current_);
    current_.reset();
  }
  // Outside the lock: the stop may wait a moment for a running child to end, while progress
  // and report requests go on being answered.
  if (task) task->stop();
}

Json TaskSlot::report() const {
  std::shared_ptr<ExtractionTask> task;
  {
    std::lock_guard lock(mutex_);
    task = last_started_;
  }
  if (task) return task->report();
  Json idle = TaskReport{}.to_json();
  idle["logs"] = Json::array();
  return idle;
}

TaskSlot& task_slot() {
  static TaskSlot slot;
  return slot;
}

}  // namespace tarnwick

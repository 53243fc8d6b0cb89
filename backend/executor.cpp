#include "backend/executor.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "backend/app_dir.h"
#include "backend/log_file.h"
#include "backend/output_record.h"
#include "backend/service_messages.h"
#include "backend/task_messages.h"
#include "base/paths.h"
#include "base/size_text.h"
#include "base/text_cut.h"
#include "platform/error_text.h"

namespace tarnwick {

namespace {

namespace msg = task_messages;

std::vector<std::string> texts_of(const std::vector<Message>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const Message& m : lines) texts.push_back(m.text);
  return texts;
}

// A message's parameters carry texts of projects and tools too: each string in them is bounded
// as the message's own text is.
Json bounded_params(const Json& params) {
  if (params.is_string()) return bounded_text(params.get_ref<const std::string&>());
  if (!params.is_object() && !params.is_array()) return params;
  Json out = params;
  for (auto& value : out) value = bounded_params(value);
  return out;
}

Message bounded_message(Message message) {
  message.params = bounded_params(message.params);
  return message;
}

// The system's or the tool's text behind a reason: its first and last lines, a few KB at most.
std::string bounded_detail(const std::string& detail) {
  constexpr std::size_t MAX_DETAIL_BYTES = 4096;
  if (detail.size() <= MAX_DETAIL_BYTES) return detail;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= detail.size();) {
    const std::size_t end = std::min(detail.find('\n', at), detail.size());
    lines.push_back(bounded_text(std::string_view(detail).substr(at, end - at)));
    at = end + 1;
  }
  return first_and_last_lines(lines, MAX_DETAIL_BYTES);
}

std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// Measured on the steady clock, so a change of the system time during a run cannot distort a
// duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

ItemReport item_report_for(const PkgFile& record, const std::string& output_dir) {
  ItemReport item;
  item.dir_path = record.dir_path;
  const auto title = optional_text(record.title);
  item.title = bounded_text(title ? *title : record.dir_name);
  item.type = record.is_scene   ? "scene"
              : record.is_video ? "video"
              : record.is_web   ? "web"
                                : "application";
  item.output_dir = join_path(output_dir, record.dir_name);
  return item;
}

// The records whose folder is one of `targets`, in scan order.
std::vector<PkgFile> only_targets(std::vector<PkgFile> records,
                                  const std::vector<std::string>& targets) {
  // Folders are compared as exact strings, so another spelling of the same path does not match.
  std::vector<PkgFile> kept;
  for (auto& record : records) {
    for (const auto& target : targets) {
      if (record.dir_path == target) {
        kept.push_back(std::move(record));
        // Stops at the first match: a target listed twice adds its record once, and the moved-from
        // record is not compared again.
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

ScanCounts count_records(const std::vector<PkgFile>& records) {
  ScanCounts counts;
  for (const auto& r : records) {
    counts.total_size += r.size;
    // A bool adds 0 or 1, so each sum is the number of records with that flag.
    counts.scenes += r.is_scene;
    counts.videos += r.is_video;
    counts.webs += r.is_web;
    counts.applications += r.is_application;
  }
  return counts;
}

}  // namespace

RePKGExecutor::RePKGExecutor(std::string input_dir, std::string output_dir, std::string repkg_path,
                             ExtractOptions options,
                             std::optional<std::vector<std::string>> targets)
    : input_dir(std::move(input_dir)),
      output_dir(std::move(output_dir)),
      repkg_path(std::move(repkg_path)),
      options(options),
      targets(std::move(targets)) {}

std::shared_ptr<RePKGExecutor> RePKGExecutor::create(
    std::string input_dir, std::string output_dir, std::string repkg_path, ExtractOptions options,
    std::optional<std::vector<std::string>> targets) {
  // self_ is a weak pointer, so the task does not keep itself alive. start turns it into the
  // shared owner that the thread holds, which is why an object constructed directly cannot be
  // started.
  auto task = std::make_shared<RePKGExecutor>(std::move(input_dir), std::move(output_dir),
                                              std::move(repkg_path), options, std::move(targets));
  task->self_ = task;
  return task;
}

std::string RePKGExecutor::get_current_file() const {
  std::lock_guard lock(mutex_);
  return current_file_;
}

LogList RePKGExecutor::get_logs() const {
  std::lock_guard lock(mutex_);
  return logs_;
}

// begin_run, process_item and finish_run change these values under the same mutex, so the flag,
// progress and file name belong together here although two of them are atomics that can be read
// alone.
RePKGExecutor::ProgressSnapshot RePKGExecutor::progress_snapshot() const {
  std::lock_guard lock(mutex_);
  return {is_running_.load(), progress_.load(), current_file_, logs_};
}

std::string RePKGExecutor::get_timestamp() {
  std::time_t now = std::time(nullptr);
  // The platform's reentrant conversion fills this local struct, so tasks logging on several
  // threads share no static buffer.
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

void RePKGExecutor::add_log(const std::string& level, const std::string& message,
                            const std::string& detail) {
  add_log(level, plain_text(message), detail);
}

void RePKGExecutor::add_log(const std::string& level, const Message& message,
                            const std::string& detail) {
  // Texts from projects and tools enter the log (and the log file) bounded, each on one line.
  auto entry = std::make_shared<const LogEntry>(
      LogEntry{level, bounded_text(message.text), bounded_text(detail), get_timestamp(),
               message.key, bounded_params(message.params)});
  write_log_line(
      "任务", level + " " + entry->message + (entry->detail.empty() ? "" : " | " + entry->detail));
  std::lock_guard lock(mutex_);
  if (open_item_ && level == "error") keep_item_error(*entry);
  logs_.push_back(std::move(entry));
  if (logs_.size() > MAX_LOG_ENTRIES)
    logs_.erase(logs_.begin(), logs_.begin() + static_cast<long>(logs_.size() - MAX_LOG_ENTRIES));
}

// The error lines of the item under way, for its reason: the first ones and, once there are
// many, the last ones.
void RePKGExecutor::keep_item_error(const LogEntry& entry) {
  constexpr std::size_t FIRST = 40, LAST = 40;
  Message line{entry.key, entry.params, entry.message};
  if (item_errors_.size() < FIRST + LAST) {
    item_errors_.push_back(std::move(line));
    return;
  }
  ++item_errors_dropped_;
  item_errors_.erase(item_errors_.begin() + FIRST);
  item_errors_.push_back(std::move(line));
}

void RePKGExecutor::start() {
  std::shared_ptr<RePKGExecutor> self = self_.lock();
  if (!self) throw std::logic_error("RePKGExecutor::start needs a task made by create");
  // Set before the thread exists, so that TaskSlot::start already refuses a second task when this
  // call returns.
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
    // No thread means run will not be called, so the task is closed here; otherwise active_ would
    // stay true and block every later start.
    add_log("error", msg::thread_start_failed(error_text(e)));
    finish_early(msg::thread_start_failed(error_text(e)));
  }
}

void RePKGExecutor::stop() {
  add_log("warning", msg::stopping());
  stop_event_ = true;
  {
    std::lock_guard lock(mutex_);
    if (report_.state == "running") report_.state = "stopping";
  }
  // A running RePKG child sees the flag within milliseconds and is ended, and then the run
  // ends; waiting for that briefly lets a start right after the stop be accepted.
  if (child_running_) {
    for (int i = 0; i < 200 && active_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json RePKGExecutor::get_report() const {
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

// Only sets a flag: end_item turns it into the "skipped" outcome, and begin_item clears it for the
// next item.
void RePKGExecutor::item_skipped() {
  std::lock_guard lock(mutex_);
  item_was_skipped_ = true;
}

void RePKGExecutor::item_output_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  // A line that comes while no item is open is dropped, as there is no report entry to add its
  // counts to.
  if (open_item_) read_unpack_counts(line, report_.items[*open_item_]);
}

void RePKGExecutor::item_failed(const Message& reason, const std::string& detail) {
  std::lock_guard lock(mutex_);
  if (open_item_ && !item_reason_)
    item_reason_ = Cause{bounded_message(reason), bounded_detail(detail)};
}

void RePKGExecutor::item_warning(const Message& warning) {
  std::lock_guard lock(mutex_);
  if (open_item_) report_.items[*open_item_].warning = bounded_message(warning);
}

void RePKGExecutor::item_problem(Json problem) {
  std::lock_guard lock(mutex_);
  if (open_item_) report_.items[*open_item_].problem = std::move(problem);
}

std::optional<std::pair<long long, long long>> RePKGExecutor::item_entry_counts() const {
  std::lock_guard lock(mutex_);
  if (!open_item_) return std::nullopt;
  const ItemReport& item = report_.items[*open_item_];
  if (!item.entries_written || !item.entries_skipped) return std::nullopt;
  return std::make_pair(*item.entries_written, *item.entries_skipped);
}

void RePKGExecutor::item_link_left_out(const std::string& link) {
  add_log("warning", msg::link_left_out(link));
  std::lock_guard lock(mutex_);
  if (open_item_) report_.items[*open_item_].links_left_out.push_back(link);
}

void RePKGExecutor::begin_item(std::size_t index) {
  std::lock_guard lock(mutex_);
  open_item_ = index;
  item_errors_.clear();
  item_errors_dropped_ = 0;
  item_was_skipped_ = false;
  item_reason_.reset();
  report_.current_item = index;
  report_.progress = progress_.load();
}

void RePKGExecutor::end_item(std::size_t index, bool ok) {
  std::lock_guard lock(mutex_);
  ItemReport& item = report_.items[index];
  if (!ok) {
    item.outcome = "failed";
    // One sentence: the reason item processing gave, else the error lines it logged.
    Message reason;
    if (item_reason_) {
      reason = item_reason_->message;
      item.reason_detail = item_reason_->detail;
    } else if (const std::string lines =
                   reason_from_lines(texts_of(item_errors_), item_errors_dropped_);
               !lines.empty()) {
      reason = msg::reason_lines(lines, item_errors_, item_errors_dropped_, MAX_REASON_BYTES);
    } else {
      reason = stop_event_ ? msg::reason_stopped() : msg::reason_unknown();
    }
    reason.text = reason_from_lines({reason.text});
    item.reason = reason.text;
    item.reason_message = std::move(reason);
  } else if (item_was_skipped_) {
    item.outcome = "skipped";
  } else if (item.type != "scene") {
    item.outcome = item.warning ? "copied_with_warning" : "copied";
  } else {
    // Nothing written and something left alone: every file was already there.
    const bool all_present = item.entries_written && *item.entries_written == 0 &&
                             item.entries_skipped && *item.entries_skipped > 0;
    item.outcome = all_present ? "skipped" : "extracted";
  }
  open_item_.reset();
  item_errors_.clear();
  item_reason_.reset();
}

// The report's last word: ended (or stopped, when a stop was asked for), with the end time, in
// the same moment as the task stops working on disk, so that "stopping" lasts exactly as long as
// a new start would be refused. A stopped task's progress is the share really processed.
// Called with mutex_ held.
void RePKGExecutor::end_report() {
  open_item_.reset();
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

void RePKGExecutor::finish_early(const Message& reason, const std::string& detail) {
  std::lock_guard lock(mutex_);
  report_.end_reason = bounded_text(reason.text);
  report_.end_reason_message = bounded_message(reason);
  report_.end_reason_detail = bounded_detail(detail);
  is_running_ = false;
  ended_early_ = true;
  end_report();
}

std::string RePKGExecutor::format_size(std::uint64_t size) { return size_text(size, 1); }

void RePKGExecutor::run() {
  begin_run();
  try {
    log_configuration();
    if (!check_tool()) return;
    std::optional<std::vector<PkgFile>> records = scan_input();
    if (!records) return;
    open_report_items(*records);
    plan_output_folders(*records);
    log_scan_summary(*records);
    if (!prepare_output_dir(*records)) return;
    process_items(*records);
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

void RePKGExecutor::begin_run() {
  {
    std::lock_guard lock(mutex_);
    is_running_ = true;
    progress_ = 0;
    logs_.clear();
  }
  start_time_ = std::chrono::steady_clock::now();
  processed_count_ = success_count_ = failed_count_ = 0;
}

// A framed heading and the blank line after it.
void RePKGExecutor::log_banner(const Message& title) {
  add_log("info", msg::banner_top());
  add_log("info", title);
  add_log("info", msg::banner_bottom());
  add_log("info", msg::blank());
}

void RePKGExecutor::log_configuration() {
  log_banner(msg::banner_run());
  add_log("info", msg::config_heading());
  add_log("info", msg::input_dir_line(input_dir));
  add_log("info", msg::output_dir_line(output_dir));
  add_log("info", msg::repkg_path_line(repkg_path));
  add_log("info", msg::options_line(names_of_options_on(options)));
  if (options.output_names != OutputNames::id)
    add_log("info", options.output_names == OutputNames::title ? msg::output_names_title()
                                                               : msg::output_names_title_id());
  add_log("info", msg::blank());
}

bool RePKGExecutor::check_tool() {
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
std::optional<std::vector<PkgFile>> RePKGExecutor::scan_input() {
  std::vector<PkgFile> records;
  try {
    records = FileScanner(input_dir, options.recursive).scan();
  } catch (const std::exception& e) {
    const Cause cause = cause_of(e);
    add_log("error", msg::scan_failed(cause.message), cause.detail);
    finish_early(msg::scan_failed(cause.message), cause.detail);
    return std::nullopt;
  }
  project_folders_.clear();
  for (const auto& r : records)
    if (auto id = file_identity(r.dir_path)) project_folders_.push_back(*id);
  if (targets && !targets->empty()) {
    records = only_targets(std::move(records), *targets);
    add_log("info", msg::targets_line(records.size()));
  }
  if (records.empty()) {
    add_log("warning", msg::nothing_found());
    add_log("warning", msg::nothing_found_hint(input_dir));
    finish_early(msg::nothing_found_reason(input_dir));
    return std::nullopt;
  }
  return records;
}

void RePKGExecutor::open_report_items(const std::vector<PkgFile>& records) {
  std::lock_guard lock(mutex_);
  report_.items.reserve(records.size());
  // Items are added in record order, so items[i] describes records[i]. begin_item and end_item
  // index the report with the record's position and depend on this.
  for (const auto& r : records) report_.items.push_back(item_report_for(r, output_dir));
}

void RePKGExecutor::log_scan_summary(const std::vector<PkgFile>& records) {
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
bool RePKGExecutor::prepare_output_dir(const std::vector<PkgFile>& records) {
  const std::uint64_t needed =
      estimated_output_bytes(records, output_dir, options.overwrite, output_names_);
  const OutputCheck check = check_output_dir(output_dir, needed);
  {
    std::lock_guard lock(mutex_);
    report_.estimated_bytes = needed;
    report_.available_bytes = check.available;
  }
  if (check.failure) {
    add_log("error", *check.failure, check.detail);
    finish_early(*check.failure, check.detail);
    return false;
  }
  add_log("success", msg::output_dir_ready());
  add_log("info", msg::blank());
  return true;
}

// Every record in turn; a stop request is honoured before the next one.
void RePKGExecutor::process_items(const std::vector<PkgFile>& records) {
  log_banner(msg::banner_items());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (stop_event_) {
      add_log("warning", msg::stopped_before_item());
      break;
    }
    process_item(i, records);
  }
}

void RePKGExecutor::process_item(std::size_t index, const std::vector<PkgFile>& records) {
  const std::size_t total = records.size();
  const PkgFile& record = records[index];
  {
    std::lock_guard lock(mutex_);
    progress_ = static_cast<int>(static_cast<double>(index + 1) / static_cast<double>(total) * 100);
    current_file_ = bounded_text(record.name);
  }
  ++processed_count_;
  begin_item(index);
  log_item_heading(index, total, record);

  const auto item_start = std::chrono::steady_clock::now();
  bool ok = output_is_current(index, record);
  if (!ok) {
    forget_output_record(record);
    ok = record.is_scene ? extract_scene(record) : copy_project(record);
    if (ok) record_output(record);
  }
  end_item(index, ok);
  log_item_result(ok, seconds_since(item_start));
}

void RePKGExecutor::log_item_heading(std::size_t index, std::size_t total, const PkgFile& record) {
  add_log("info", msg::item_heading(index + 1, total));
  if (record.is_scene)
    add_log("info", msg::type_scene());
  else if (record.is_video)
    add_log("info", msg::type_video());
  else if (record.is_web)
    add_log("info", msg::type_web());
  else if (record.is_application)
    add_log("info", msg::type_application());
  if (const auto title = optional_text(record.title))
    add_log("info", msg::title_line(*title));
  else
    add_log("info", msg::file_line(record.name));
  if (const auto id = optional_text(record.workshop_id))
    add_log("info", msg::workshop_id_line(*id));
  add_log("info", msg::folder_line(record.dir_name));
  add_log("info", msg::size_line(format_size(record.size), record.size));
}

void RePKGExecutor::log_item_result(bool ok, double seconds) {
  const std::string time = two_decimals(seconds);
  const std::string detail = msg::item_time(time);
  if (ok) {
    ++success_count_;
    add_log("success", msg::item_ok(time), detail);
  } else {
    ++failed_count_;
    add_log("error", msg::item_failed(time), detail);
  }
  add_log("info", msg::blank());
}

// The run has done its work on disk: the running flag falls, the statistics follow, and then
// the report's end lets a new task start.
void RePKGExecutor::finish_run() {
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

void RePKGExecutor::log_statistics(double elapsed) {
  log_banner(msg::banner_statistics());
  add_log("info", msg::processed_line(processed_count_));
  add_log("success", msg::succeeded_line(success_count_));
  if (failed_count_ > 0) add_log("error", msg::failed_line(failed_count_));
  add_log("info", msg::total_time_line(two_decimals(elapsed)));
  if (success_count_ > 0)
    add_log("info", msg::average_time_line(two_decimals(elapsed / success_count_)));
  add_log("info", msg::blank());
  add_log("success", msg::task_done());
}

SelectionEstimate estimate_selection(const TaskRequest& request) {
  std::vector<PkgFile> records = FileScanner(request.input_path, request.options.recursive).scan();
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

TaskSlot::StartAnswer TaskSlot::start(TaskRequest request) {
  if (request.input_path.empty() || request.output_path.empty())
    return {nullptr, service_messages::path_required()};
  std::string repkg = std::move(request.repkg_path);
  if (!is_absolute_path(repkg)) repkg = join_path(app_dir(), repkg);

  std::lock_guard lock(mutex_);
  if (last_started_ && last_started_->is_active())
    return {nullptr, service_messages::task_already_running()};
  auto task = RePKGExecutor::create(std::move(request.input_path), std::move(request.output_path),
                                    std::move(repkg), request.options, std::move(request.targets));
  current_ = task;
  last_started_ = task;
  task->start();
  return {task, {}};
}

std::shared_ptr<RePKGExecutor> TaskSlot::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void TaskSlot::stop() {
  std::shared_ptr<RePKGExecutor> task;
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
  std::shared_ptr<RePKGExecutor> task;
  {
    std::lock_guard lock(mutex_);
    // last_started_ outlives a stop, which is what keeps a stopped task's report readable. The
    // report is then built outside the slot's lock.
    task = last_started_;
  }
  if (task) return task->get_report();
  Json idle = TaskReport{}.to_json();
  idle["logs"] = Json::array();
  return idle;
}

TaskSlot& task_slot() {
  // Built on the first call; the language makes that initialization happen once even when several
  // threads call together.
  static TaskSlot slot;
  return slot;
}

}  // namespace tarnwick

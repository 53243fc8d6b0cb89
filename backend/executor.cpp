#include "backend/executor.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "backend/app_dir.h"
#include "base/paths.h"
#include "base/size_text.h"
#include "platform/error_text.h"

namespace tarnwick {

namespace {

const char* const BANNER_TOP = "╔════════════════════════════════════════════════╗";
const char* const BANNER_BOTTOM = "╚════════════════════════════════════════════════╝";

std::string banner_middle(const std::string& title) {
  return "║" + std::string(15, ' ') + title + std::string(15, ' ') + "║";
}

std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<std::string> optional_text(const std::optional<Json>& value) {
  if (!value || is_empty(*value)) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return dump_json(*value);
}

ItemReport item_report_for(const PkgFile& record, const std::string& output_dir) {
  ItemReport item;
  item.dir_path = record.dir_path;
  const auto title = optional_text(record.title);
  item.title = title ? *title : record.dir_name;
  item.type = record.is_scene ? "scene" : record.is_video ? "video" : record.is_web ? "web" : "application";
  item.output_dir = join_path(output_dir, record.dir_name);
  return item;
}

}  // namespace

Json ExtractOptions::to_dict() const {
  Json j = Json::object();
  j["convertTex"] = convert_tex;
  j["copyProject"] = copy_project;
  j["overwrite"] = overwrite;
  j["recursive"] = recursive;
  j["copyPreview"] = copy_preview;
  return j;
}

ProjectInfo make_project_info(const PkgFile& pkg_file) {
  ProjectInfo info;
  info.name = pkg_file.name;
  info.title = optional_text(pkg_file.title);
  info.workshop_id = optional_text(pkg_file.workshop_id);
  info.pkg_path = pkg_file.path;
  info.pkg_size = pkg_file.size;
  info.dir_name = pkg_file.dir_name;
  info.dir_path = pkg_file.dir_path;
  info.is_scene = pkg_file.is_scene;
  info.is_video = pkg_file.is_video;
  info.is_web = pkg_file.is_web;
  info.is_application = pkg_file.is_application;
  info.video_file = pkg_file.video_file;
  return info;
}

RePKGExecutor::RePKGExecutor(std::string input_dir, std::string output_dir,
                             std::string repkg_path, ExtractOptions options,
                             std::optional<std::vector<std::string>> targets)
    : input_dir(std::move(input_dir)),
      output_dir(std::move(output_dir)),
      repkg_path(std::move(repkg_path)),
      options(options),
      targets(std::move(targets)) {}

std::shared_ptr<RePKGExecutor> RePKGExecutor::create(
    std::string input_dir, std::string output_dir, std::string repkg_path, ExtractOptions options,
    std::optional<std::vector<std::string>> targets) {
  auto task = std::make_shared<RePKGExecutor>(std::move(input_dir), std::move(output_dir),
                                              std::move(repkg_path), options, std::move(targets));
  task->_self = task;
  return task;
}

std::string RePKGExecutor::get_current_file() const {
  std::lock_guard lock(_mutex);
  return _current_file;
}

LogList RePKGExecutor::get_logs() const {
  std::lock_guard lock(_mutex);
  return _logs;
}

RePKGExecutor::ProgressSnapshot RePKGExecutor::progress_snapshot() const {
  std::lock_guard lock(_mutex);
  return {_is_running.load(), _progress.load(), _current_file, _logs};
}

std::string RePKGExecutor::_get_timestamp() {
  std::time_t now = std::time(nullptr);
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

void RePKGExecutor::_add_log(const std::string& level, const std::string& message,
                             const std::string& detail) {
  auto entry = std::make_shared<const LogEntry>(LogEntry{level, message, detail, _get_timestamp()});
  std::lock_guard lock(_mutex);
  if (_open_item && level == "error") _item_errors.push_back(message);
  _logs.push_back(std::move(entry));
  if (_logs.size() > MAX_LOG_ENTRIES)
    _logs.erase(_logs.begin(), _logs.begin() + static_cast<long>(_logs.size() - MAX_LOG_ENTRIES));
}

void RePKGExecutor::start() {
  std::shared_ptr<RePKGExecutor> self = _self.lock();
  if (!self) throw std::logic_error("RePKGExecutor::start needs a task made by create");
  _active = true;
  {
    // The report says "running" from the moment the start is accepted, before the thread runs.
    std::lock_guard lock(_mutex);
    _report.state = "running";
    _report.started_at = utc_timestamp();
    _report.input_dir = input_dir;
    _report.output_dir = output_dir;
    _report.repkg_path = repkg_path;
    _report.options = options.to_dict();
    if (targets) _report.targets = Json(*targets);
  }
  try {
    // The thread owns the task until the run ends; detached, it never holds the process back.
    std::thread([self] { self->_run(); }).detach();
  } catch (const std::exception& e) {
    _add_log("error", std::string("无法启动任务线程: ") + error_text(e));
    _finish_early(std::string("无法启动任务线程: ") + error_text(e));
  }
}

void RePKGExecutor::stop() {
  _add_log("warning", "正在停止任务...");
  _stop_event = true;
  {
    std::lock_guard lock(_mutex);
    if (_report.state == "running") _report.state = "stopping";
  }
  // A running RePKG child sees the flag within milliseconds and is ended, and then the run
  // ends; waiting for that briefly lets a start right after the stop be accepted.
  if (_child_running) {
    for (int i = 0; i < 200 && _active; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json RePKGExecutor::get_report() const {
  TaskReport report;
  LogList logs;
  {
    // A copy under the lock, the JSON outside it: the task's thread is held up the least.
    std::lock_guard lock(_mutex);
    report = _report;
    logs = _logs;
  }
  Json j = report.to_json();
  j["logs"] = logs_to_json(logs);
  return j;
}

void RePKGExecutor::_item_skipped() {
  std::lock_guard lock(_mutex);
  _item_was_skipped = true;
}

void RePKGExecutor::_item_output_line(const std::string& line) {
  std::lock_guard lock(_mutex);
  if (_open_item) read_unpack_counts(line, _report.items[*_open_item]);
}

void RePKGExecutor::_begin_item(std::size_t index) {
  std::lock_guard lock(_mutex);
  _open_item = index;
  _item_errors.clear();
  _item_was_skipped = false;
  _report.current_item = index;
  _report.progress = _progress.load();
}

void RePKGExecutor::_end_item(std::size_t index, bool ok) {
  std::lock_guard lock(_mutex);
  ItemReport& item = _report.items[index];
  if (!ok) {
    item.outcome = "failed";
    item.reason = reason_from_lines(_item_errors);
    if (item.reason.empty())
      item.reason = _stop_event ? "任务被用户停止，处理已中断" : "处理失败，没有给出错误信息";
  } else if (_item_was_skipped) {
    item.outcome = "skipped";
  } else if (item.type != "scene") {
    item.outcome = "copied";
  } else {
    // Nothing written and something left alone: every file was already there.
    const bool all_present = item.entries_written && *item.entries_written == 0 &&
                             item.entries_skipped && *item.entries_skipped > 0;
    item.outcome = all_present ? "skipped" : "extracted";
  }
  _open_item.reset();
  _item_errors.clear();
}

// The report's last word: ended (or stopped, when a stop was asked for), with the end time.
void RePKGExecutor::_end_report() {
  std::lock_guard lock(_mutex);
  _open_item.reset();
  _report.current_item.reset();
  _report.progress = _progress.load();
  _report.state = _stop_event ? "stopped" : "ended";
  _report.ended_at = utc_timestamp();
}

void RePKGExecutor::_finish_early(const std::string& reason) {
  {
    std::lock_guard lock(_mutex);
    _report.end_reason = reason;
  }
  _end_report();
  std::lock_guard lock(_mutex);
  _active = false;
  _is_running = false;
}

std::string RePKGExecutor::_format_size(std::uint64_t size) { return size_text(size, 1); }

void RePKGExecutor::_run() {
  {
    std::lock_guard lock(_mutex);
    _is_running = true;
    _progress = 0;
    _logs.clear();
  }
  _start_time = std::chrono::steady_clock::now();
  _processed_count = _success_count = _failed_count = 0;

  try {
    _add_log("info", BANNER_TOP);
    _add_log("info", banner_middle("开始提取任务"));
    _add_log("info", BANNER_BOTTOM);
    _add_log("info", "");
    _add_log("info", "【配置信息】");
    _add_log("info", "  输入目录: " + input_dir);
    _add_log("info", "  输出目录: " + output_dir);
    _add_log("info", "  RePKG路径: " + repkg_path);
    std::string names;
    const Json flags = options.to_dict();
    for (const auto& [name, on] : flags.items()) {
      if (!on.get<bool>()) continue;
      if (!names.empty()) names += ", ";
      names += name;
    }
    _add_log("info", "  提取选项: " + (names.empty() ? std::string("无") : names));
    _add_log("info", "");

    std::error_code ec;
    if (!std::filesystem::is_regular_file(fs_path(repkg_path), ec)) {
      _add_log("error", "RePKG.exe 未找到");
      _add_log("error", "  路径: " + repkg_path);
      _add_log("error", "  请确保 RePKG.exe 存在于指定路径");
      return _finish_early("RePKG.exe 未找到: " + repkg_path);
    }
    _add_log("success", "RePKG.exe 已就绪");
    _add_log("info", "");

    std::vector<PkgFile> records;
    try {
      records = FileScanner(input_dir, options.recursive).scan();
    } catch (const std::exception& e) {
      _add_log("error", std::string("扫描输入目录失败: ") + error_text(e));
      return _finish_early(std::string("扫描输入目录失败: ") + error_text(e));
    }

    if (targets && !targets->empty()) {
      std::vector<PkgFile> kept;
      for (auto& record : records) {
        for (const auto& target : *targets) {
          if (record.dir_path == target) {
            kept.push_back(std::move(record));
            break;
          }
        }
      }
      records = std::move(kept);
      _add_log("info", "  指定提取: " + std::to_string(records.size()) + " 个项目");
    }

    if (records.empty()) {
      _add_log("warning", "未找到任何项目文件");
      _add_log("warning", "  请检查输入目录: " + input_dir);
      return _finish_early("未找到任何项目文件: " + input_dir);
    }

    {
      std::lock_guard lock(_mutex);
      _report.items.reserve(records.size());
      for (const auto& r : records) _report.items.push_back(item_report_for(r, output_dir));
    }
    const std::size_t total = records.size();
    std::uint64_t total_size = 0;
    std::size_t scenes = 0, videos = 0, webs = 0, applications = 0;
    for (const auto& r : records) {
      total_size += r.size;
      scenes += r.is_scene;
      videos += r.is_video;
      webs += r.is_web;
      applications += r.is_application;
    }
    _add_log("info", "【扫描结果】");
    _add_log("info", "  发现项目: " + std::to_string(total) + " 个");
    if (scenes) _add_log("info", "  场景类型: " + std::to_string(scenes) + " 个");
    if (videos) _add_log("info", "  视频类型: " + std::to_string(videos) + " 个");
    if (webs) _add_log("info", "  Web 类型: " + std::to_string(webs) + " 个");
    if (applications) _add_log("info", "  应用程序类型: " + std::to_string(applications) + " 个");
    _add_log("info", "  总大小: " + _format_size(total_size));
    _add_log("info", "");

    std::filesystem::create_directories(fs_path(output_dir), ec);
    if (ec) {
      _add_log("error", "创建输出目录失败: " + output_dir + ": " + error_text(ec));
      return _finish_early("创建输出目录失败: " + output_dir + ": " + error_text(ec));
    }
    _add_log("success", "输出目录已准备");
    _add_log("info", "");

    _add_log("info", BANNER_TOP);
    _add_log("info", banner_middle("开始处理项目"));
    _add_log("info", BANNER_BOTTOM);
    _add_log("info", "");

    for (std::size_t i = 0; i < total; ++i) {
      if (_stop_event) {
        _add_log("warning", "任务被用户停止");
        break;
      }
      const PkgFile& record = records[i];
      {
        std::lock_guard lock(_mutex);
        _progress = static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(total) * 100);
        _current_file = record.name;
      }
      ++_processed_count;
      const ProjectInfo info = make_project_info(record);
      _begin_item(i);

      _add_log("info", "【项目 " + std::to_string(i + 1) + "/" + std::to_string(total) + "】");
      if (info.is_scene) _add_log("info", "  类型: 📦 场景项目");
      else if (info.is_video) _add_log("info", "  类型: 📹 视频项目");
      else if (info.is_web) _add_log("info", "  类型: 🌐 Web 项目");
      else if (info.is_application) _add_log("info", "  类型: 📱 应用程序");
      if (info.title) _add_log("info", "  名称: " + *info.title);
      else _add_log("info", "  文件: " + info.name);
      if (info.workshop_id) _add_log("info", "  Workshop ID: " + *info.workshop_id);
      _add_log("info", "  目录: " + info.dir_name);
      _add_log("info", "  大小: " + _format_size(info.pkg_size));

      const auto item_start = std::chrono::steady_clock::now();
      const bool ok = info.is_scene ? _extract_scene(record, info) : _copy_project(record, info);
      _end_item(i, ok);
      const std::string detail = "耗时: " + two_decimals(seconds_since(item_start)) + "秒";
      if (ok) {
        ++_success_count;
        _add_log("success", "  ✓ 处理成功", detail);
      } else {
        ++_failed_count;
        _add_log("error", "  ✗ 处理失败", detail);
      }
      _add_log("info", "");
    }
  } catch (const std::exception& e) {
    // Only a failure outside the items (they catch their own) gets here, such as memory.
    _add_log("error", std::string("提取任务异常: ") + error_text(e));
    std::lock_guard lock(_mutex);
    _report.end_reason = std::string("提取任务异常: ") + error_text(e);
  }

  {
    std::lock_guard lock(_mutex);
    _active = false;
    _is_running = false;
    _progress = 100;
    _current_file.clear();
  }
  const double elapsed = seconds_since(_start_time);

  try {
    _add_log("info", BANNER_TOP);
    _add_log("info", banner_middle("任务完成统计"));
    _add_log("info", BANNER_BOTTOM);
    _add_log("info", "");
    _add_log("info", "  处理项目: " + std::to_string(_processed_count) + " 个");
    _add_log("success", "  成功: " + std::to_string(_success_count) + " 个");
    if (_failed_count > 0) _add_log("error", "  失败: " + std::to_string(_failed_count) + " 个");
    _add_log("info", "  总耗时: " + two_decimals(elapsed) + " 秒");
    if (_success_count > 0)
      _add_log("info", "  平均耗时: " + two_decimals(elapsed / _success_count) + " 秒/项目");
    _add_log("info", "");
    _add_log("success", "提取任务已完成");
  } catch (const std::exception&) {
    // Nothing left to tell anyone; the task has ended either way.
  }
  _end_report();
}

TaskSlot::StartAnswer TaskSlot::start(TaskRequest request) {
  if (request.input_path.empty() || request.output_path.empty()) return {nullptr, "路径不能为空"};
  std::string repkg = std::move(request.repkg_path);
  if (!is_absolute_path(repkg)) repkg = join_path(app_dir(), repkg);

  std::lock_guard lock(mutex_);
  if (last_started_ && last_started_->is_active()) return {nullptr, "已有提取任务正在运行"};
  auto task = RePKGExecutor::create(std::move(request.input_path), std::move(request.output_path),
                                    std::move(repkg), request.options, std::move(request.targets));
  current_ = task;
  last_started_ = task;
  task->start();
  return {task, ""};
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
    task = last_started_;
  }
  if (task) return task->get_report();
  Json idle = TaskReport{}.to_json();
  idle["logs"] = Json::array();
  return idle;
}

TaskSlot& task_slot() {
  static TaskSlot slot;
  return slot;
}

}  // namespace tarnwick

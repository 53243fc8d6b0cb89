// Every text that an extraction task writes to its log or its report, in the order a run meets
// them. The log level of each line is chosen where the line is written.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick::task_messages {

// ---- start and stop
std::string thread_start_failed(const std::string& why);
inline constexpr const char* EMPTY_PATHS = "路径不能为空";
inline constexpr const char* TASK_ALREADY_RUNNING = "已有提取任务正在运行";
inline constexpr const char* STOPPING = "正在停止任务...";
inline constexpr const char* STOPPED_BEFORE_ITEM = "任务被用户停止";

// ---- the framed headings of the run
inline constexpr const char* BANNER_TOP = "╔════════════════════════════════════════════════╗";
inline constexpr const char* BANNER_BOTTOM = "╚════════════════════════════════════════════════╝";
std::string banner_middle(const std::string& title);
inline constexpr const char* RUN_TITLE = "开始提取任务";
inline constexpr const char* ITEMS_TITLE = "开始处理项目";
inline constexpr const char* STATISTICS_TITLE = "任务完成统计";

// ---- the configuration
inline constexpr const char* CONFIG_HEADING = "【配置信息】";
std::string input_dir_line(const std::string& dir);
std::string output_dir_line(const std::string& dir);
std::string repkg_path_line(const std::string& path);
// `names`: the options that are on, joined by ", "; empty when none is.
std::string options_line(const std::string& names);

// ---- the tool
inline constexpr const char* TOOL_MISSING = "RePKG.exe 未找到";
std::string tool_missing_path(const std::string& path);
inline constexpr const char* TOOL_MISSING_HINT = "  请确保 RePKG.exe 存在于指定路径";
std::string tool_missing_reason(const std::string& path);
// The tool file may not run: another account could change it, or it is no regular file.
std::string tool_refused(const std::string& path, const std::string& why);
inline constexpr const char* TOOL_READY = "RePKG.exe 已就绪";

// ---- the scan
std::string scan_failed(const std::string& why);
std::string targets_line(std::size_t count);
inline constexpr const char* NOTHING_FOUND = "未找到任何项目文件";
std::string nothing_found_hint(const std::string& input_dir);
std::string nothing_found_reason(const std::string& input_dir);
inline constexpr const char* SCAN_HEADING = "【扫描结果】";
std::string found_line(std::size_t count);
std::string scenes_line(std::size_t count);
std::string videos_line(std::size_t count);
std::string webs_line(std::size_t count);
std::string applications_line(std::size_t count);
std::string total_size_line(const std::string& size);

// ---- the output folder
std::string output_dir_failed(const std::string& dir, const std::string& why);
inline constexpr const char* OUTPUT_DIR_READY = "输出目录已准备";

// ---- one item
std::string item_heading(std::size_t number, std::size_t total);
inline constexpr const char* TYPE_SCENE = "  类型: 📦 场景项目";
inline constexpr const char* TYPE_VIDEO = "  类型: 📹 视频项目";
inline constexpr const char* TYPE_WEB = "  类型: 🌐 Web 项目";
inline constexpr const char* TYPE_APPLICATION = "  类型: 📱 应用程序";
std::string title_line(const std::string& title);
std::string file_line(const std::string& name);
std::string workshop_id_line(const std::string& id);
std::string folder_line(const std::string& dir_name);
std::string size_line(const std::string& size);
// `seconds` with two decimals.
std::string item_time(const std::string& seconds);
inline constexpr const char* ITEM_OK = "  ✓ 处理成功";
inline constexpr const char* ITEM_FAILED = "  ✗ 处理失败";
// The report's reason of a failed item that logged no error line.
inline constexpr const char* REASON_STOPPED = "任务被用户停止，处理已中断";
inline constexpr const char* REASON_UNKNOWN = "处理失败，没有给出错误信息";

// ---- a scene project: the tool's run
std::string output_undecodable(const std::string& charset);
std::string same_folder(const std::string& target);
std::string inside_folder(const std::string& target);
std::string contains_folder(const std::string& target, const std::string& source);
std::string scene_failed(const std::string& why);
std::string link_not_written(const std::string& target);
std::string command_line(const std::string& command);
std::string output_to(const std::string& dir);
std::string tool_not_found(const std::string& path);
// `seconds` as the shortest decimal text.
std::string tool_timed_out(const std::string& seconds);
inline constexpr const char* TOOL_STOPPED = "  处理已停止（RePKG 进程已结束）";
std::string output_cut(std::size_t mebibytes);
// Each line of the tool's error output, logged as "    错误: {line}"; the report's reason of the
// item says the prefix once however often it stands there.
inline constexpr const char* ERROR_PREFIX = "错误: ";
std::string tool_error_line(const std::string& line);
std::string tool_crashed(const std::string& how);
std::string tool_output_line(const std::string& line);

// ---- another project: the folder copy
std::string copy_failed(const std::string& why);
inline constexpr const char* TARGET_EXISTS_SKIPPED = "  目标目录已存在，跳过";
inline constexpr const char* TARGET_EXISTS_REPLACED = "  目标目录已存在，将覆盖";
std::string link_not_removed(const std::string& target);
std::string target_not_folder(const std::string& target);
std::string target_not_removed(const std::string& target, const std::string& why);
std::string copying_folder(const std::string& dir);
std::string copied_files(std::size_t count);

// ---- the preview image
std::string preview_outside(const std::string& preview);
inline constexpr const char* PREVIEW_NOT_FOUND = "  未找到预览图像";
std::string output_dir_missing(const std::string& dir);
std::string preview_present(const std::string& file_name);
inline constexpr const char* PREVIEW_DIFFERENT_KEPT = "  预览图已存在（不同），跳过覆盖";
std::string preview_copied(const std::string& file_name);
std::string preview_failed(const std::string& why);

// ---- the statistics
std::string processed_line(int count);
std::string succeeded_line(int count);
std::string failed_line(int count);
// `seconds` with two decimals.
std::string total_time_line(const std::string& seconds);
std::string average_time_line(const std::string& seconds);
inline constexpr const char* TASK_DONE = "提取任务已完成";
std::string task_exception(const std::string& why);

// ---- the rules of what may be touched
std::string bad_folder_name(const std::string& name);
std::string target_holds_source(const std::string& target, const std::string& source);
std::string link_left_out(const std::string& link);
std::string old_copy_kept(const std::string& path, const std::string& why);

}  // namespace tarnwick::task_messages

// Every text that an extraction task writes to its log or its report, in the order a run meets
// them. Each is a Message (backend/result.h): a stable key and its parameters beside the
// Chinese text, so that a page can show the same message in its own language. The log level of
// each line is chosen where the line is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/result.h"

namespace tarnwick::task_messages {

// ---- start and stop (the answers of the start request are in service_messages.h)
Message thread_start_failed(const std::string& why);
Message stopping();
Message stopped_before_item();

// ---- the framed headings of the run, and the blank separator line
Message banner_top();
Message banner_bottom();
Message banner_run();
Message banner_items();
Message banner_statistics();
Message blank();

// ---- the configuration
Message config_heading();
Message input_dir_line(const std::string& dir);
Message output_dir_line(const std::string& dir);
Message repkg_path_line(const std::string& path);
// `names`: the options that are on, joined by ", "; empty when none is.
Message options_line(const std::string& names);

// ---- the tool
Message tool_missing();
Message tool_missing_path(const std::string& path);
Message tool_missing_hint();
Message tool_missing_reason(const std::string& path);
// The tool file may not run: another account could change it, or it is no regular file.
Message tool_refused(const std::string& path, const std::string& why);
Message tool_ready();

// ---- the scan
Message scan_failed(const Message& cause);
Message targets_line(std::size_t count);
Message nothing_found();
Message nothing_found_hint(const std::string& input_dir);
Message nothing_found_reason(const std::string& input_dir);
Message scan_heading();
Message found_line(std::size_t count);
Message scenes_line(std::size_t count);
Message videos_line(std::size_t count);
Message webs_line(std::size_t count);
Message applications_line(std::size_t count);
Message total_size_line(const std::string& size, std::uint64_t bytes);

// ---- the output folder, checked before the first item
Message output_dir_failed(const std::string& dir, const Message& cause);
Message output_not_writable(const std::string& dir, const Message& cause);
// `needed`, `available`: size texts; the byte counts go along as parameters.
Message output_no_space(const std::string& dir, std::uint64_t needed, std::uint64_t available,
                        const std::string& needed_text, const std::string& available_text);
Message output_dir_ready();

// ---- known causes of a failed file operation, in plain words; `path` may be empty
Message read_only(const std::string& path);
Message no_space(const std::string& path);
Message permission_denied(const std::string& path);
Message not_a_folder(const std::string& path);
Message path_too_long(const std::string& path);
// Any other error: the system's own text.
Message system_error(const std::string& text);

// ---- one item
Message item_heading(std::size_t number, std::size_t total);
Message type_scene();
Message type_video();
Message type_web();
Message type_application();
Message title_line(const std::string& title);
Message file_line(const std::string& name);
Message workshop_id_line(const std::string& id);
Message folder_line(const std::string& dir_name);
Message size_line(const std::string& size, std::uint64_t bytes);
// `seconds` with two decimals; the result lines carry it as their detail "耗时: {seconds}秒".
std::string item_time(const std::string& seconds);
Message item_ok(const std::string& seconds);
Message item_failed(const std::string& seconds);
// The report's reason of a failed item that logged no error line.
Message reason_stopped();
Message reason_unknown();
// The report's reason made of the error lines an item logged (no better one was given): their
// texts as `lines` says them, and the first and the last of the lines themselves as messages
// within `max_bytes` of text, with how many were left out between them.
Message reason_lines(const std::string& lines, const std::vector<Message>& messages,
                     std::size_t dropped, std::size_t max_bytes);

// ---- a scene project: the tool's run
Message output_undecodable(const std::string& charset);
Message same_folder(const std::string& target);
Message inside_folder(const std::string& target);
Message contains_folder(const std::string& target, const std::string& source);
// The project output folder is the folder of another project found in the input folder.
Message another_project(const std::string& target);
Message scene_failed(const Message& cause);
Message link_not_written(const std::string& target);
// The project folder is no longer the folder the scan found (swapped for a link, say).
Message source_replaced(const std::string& source);
Message command_line(const std::string& command);
Message output_to(const std::string& dir);
Message tool_not_found(const std::string& path);
// `seconds` as the shortest decimal text.
Message tool_timed_out(const std::string& seconds);
Message tool_stopped();
Message output_cut(std::size_t mebibytes);
// Each line of the tool's error output, logged as "    错误: {line}"; the report's reason of the
// item says the prefix once however often it stands there.
inline constexpr const char* ERROR_PREFIX = "错误: ";
Message tool_error_line(const std::string& line);
// The report's reason when the tool failed: its first error line, or a known cause found there.
Message tool_failed(const std::string& line);
Message tool_crashed(const std::string& how);
Message tool_output_line(const std::string& line);
// Exit status 0, yet nothing written (and, by the unpacker's own count, nothing skipped).
Message nothing_written();

// ---- another project: the folder copy
Message copy_failed(const Message& cause);
Message target_exists_skipped();
Message target_exists_replaced();
Message link_not_removed(const std::string& target);
Message target_not_folder(const std::string& target);
Message target_not_removed(const std::string& target, const Message& cause);
Message copying_folder(const std::string& dir);
Message copied_files(std::size_t count);
// A video project whose video file is not in its folder: copied all the same, with this warning.
Message video_missing(const std::string& dir);

// ---- the preview image
Message preview_outside(const std::string& preview);
Message preview_not_found();
Message output_dir_missing(const std::string& dir);
Message preview_present(const std::string& file_name);
Message preview_different_kept();
Message preview_copied(const std::string& file_name);
Message preview_failed(const Message& cause);

// ---- the statistics
Message processed_line(int count);
Message succeeded_line(int count);
Message failed_line(int count);
// `seconds` with two decimals.
Message total_time_line(const std::string& seconds);
Message average_time_line(const std::string& seconds);
Message task_done();
Message task_exception(const Message& cause);

// ---- the rules of what may be touched
Message bad_folder_name(const std::string& name);
// A plain text: it is the answer of a removal rule, which the platform's file layer gives.
std::string target_holds_source(const std::string& target, const std::string& source);
std::string target_holds_project(const std::string& target);
Message link_left_out(const std::string& link);
Message old_copy_kept(const std::string& path, const Message& cause);

// ---- output folder names and the record of each output
Message output_names_title();
Message output_names_title_id();
Message unchanged_skipped();
Message changed_replaced();
Message record_not_written(const Message& cause);

}  // namespace tarnwick::task_messages

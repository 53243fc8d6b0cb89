// Every text that the service answers outside a task: the failures and notices of the API
// routes, the reasons of passed-over folders and of the verdicts. Each is a Message: a stable key
// and its parameters beside the Chinese text, so that a page can show it in its own language.
// The task's own texts are in task_messages.h.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

#include "backend/task_messages.h"

namespace tarnwick::service_messages {

// ---- requests
Message path_required();
Message bad_params();
Message body_too_large(std::size_t limit_mb);
// Requests refused before a handler, answered in plain text (the pages show their status).
Message owner_only();
Message too_many_connections();
Message header_empty(const std::string& name);
Message header_repeated(const std::string& name);
Message bad_fetch_site();
Message body_broken();
Message body_not_json();
Message too_many_log_streams(int limit);
// The console line of a service started as root: only programs of root can use it.
Message root_only();
// A failure of the system: one of the program's own errors, else the system's text.
Message system_failure(const std::error_code& ec);

// ---- scan
Message input_required();
Message input_not_text();
Message input_missing();
Message output_required();
Message output_not_text();
Message output_missing();
Message cache_cleared();
// The name that stands for a project folder that is a drive or the file-system root.
Message root_folder_name();

// ---- extraction
Message task_started();
Message task_already_running();
Message output_names_unknown();

// ---- files: delete and open location
Message none_selected();
Message dir_paths_not_list();
Message path_not_text();
Message path_missing();
Message folder_missing();
Message root_or_home();
Message program_folder();
Message folder_link();

// ---- backgrounds
Message no_file_chosen();
Message file_unnamed();
Message file_name_required();
Message unsupported_image();
Message file_missing();

// ---- settings
Message save_failed();
Message setting_not_object(const std::string& key);

// ---- the program
Message quit_from_browser_only();
Message quitting();
Message no_log_folder();

// ---- the folder browser
Message full_path_required();
Message no_such_folder();
Message not_a_folder();

// ---- what extraction will give
// The word of a verdict of each status ("complete", "partial", "failed", "unknown").
Message verdict_word(const std::string& status);
Message verdict_batch_limit(std::size_t count);
Message project_folder_missing();
Message project_folder_unreadable();
Message not_a_project();
Message verdict_failed(const std::string& why);
Message no_motion();
Message other_tool();
Message no_unpacker();
Message no_package();
Message package_not_file();
Message unpacker_timed_out();
Message unpacker_output_too_large();
Message unpacker_not_run();
Message unpacker_answer_unreadable();
Message texture_unreadable();
// A texture that holds an image file of its own, of the unpacker's format number.
Message embedded_image(const std::string& format);

// ---- folders passed over by a scan; `detail` as SkippedFolder holds it
Message skipped_reason(const std::string& reason, const std::string& detail);

}  // namespace tarnwick::service_messages

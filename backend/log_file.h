// The program's log file, for bug reports: service errors, start-up failures and each task's
// log, in the user's data folder. It rotates: the file and its older copies stay small.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* LOG_FILE_NAME = "tarnwick.log";
// A file grows to this size before it becomes tarnwick.log.1 (and .1 becomes .2, ...).
inline constexpr std::uintmax_t LOG_FILE_LIMIT = 1024 * 1024;
// Older files kept beside the current one: at most about (1 + LOG_FILE_KEEP) MB in all.
inline constexpr int LOG_FILE_KEEP = 2;

// Starts writing into `folder` (created when missing). Lines written before go nowhere.
void open_log_file(const std::string& folder);

// The folder given to open_log_file; empty before.
std::string log_folder();

// Appends one line: the local date and time, the source in brackets, the text. Line breaks in
// the text become spaces. Safe from any thread; a failing write is dropped.
void write_log_line(const std::string& source, const std::string& text);
// Appends several lines together, in one write: no line of another writer comes between them.
void write_log_lines(const std::string& source, const std::vector<std::string>& texts);

}  // namespace tarnwick

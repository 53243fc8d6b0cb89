// Replacing a file's content so that a failure part-way never leaves it truncated.
#pragma once

#include <string>
#include <system_error>

namespace tarnwick {

// Writes `bytes` to a new temporary file beside `path` and renames it over `path`. An existing
// `path` that could not be written in place (a folder, a read-only or immutable file, a
// read-only mount) is left as it is and the call fails. A link is followed, so its target gets
// the new content. The file keeps its permission bits. No error when the new content is in place.
std::error_code replace_file_contents(const std::string& path, const std::string& bytes);

}  // namespace tarnwick

namespace tarnwick {

// Removes the temporary files that replace_file_contents left beside `path` when its process
// ended during a write (killed, power lost). The name of each tells the process that wrote
// it: those of processes that still run are left alone.
void remove_stale_temp_files(const std::string& path);

// True when a process with this id runs.
bool process_running(unsigned long pid);

}  // namespace tarnwick

// The output folder checked before a task takes up its first project: it can be made and written
// to, and it has room for what the selection will put there. A run that cannot succeed is told
// so at once instead of failing once per project.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "backend/result.h"
#include "backend/scanner.h"
#include "backend/task_messages.h"

namespace tarnwick {

// What a failed file operation was, in plain words: the known causes (read-only file system,
// no space left, permission denied, not a folder, path too long) as a sentence naming `path`,
// any other error as the system's text; the system's own text is the detail.
Failure cause_of(const std::error_code& ec, const std::string& path);
// The same for an error that is only a text (a copy's "{path}: {reason}"): a known cause found
// in it is named, with the text as the detail; else the text itself.
Failure cause_in_text(const std::string& text);
// The same for an exception of the standard library caught in a step: a file-system error with
// its code and path, else the error's text.
Failure cause_of(const std::exception& e);
// A cause found in a text alone (a tool's error line, a copy's reason); nothing when none is known.
std::optional<Message> known_cause_in(const std::string& text);

// The bytes the selection is likely to add to the output folder: the size of each package and
// each folder to copy, leaving out projects whose output folder stands already and will be
// skipped (no overwrite). `names`: the output folder name of each record, in order; the
// project's folder name when empty.
std::uint64_t estimated_output_bytes(const std::vector<ProjectRecord>& records,
                                     const std::string& output_dir, bool overwrite,
                                     const std::vector<std::string>& names = {});

// Free bytes for an unprivileged writer at `dir`, or at the nearest folder above it that exists;
// nothing when no such folder can be asked.
std::optional<std::uint64_t> free_space(const std::string& dir);

// Creates the output folder (with its parents) and writes and removes a probe file in it.
Result<> check_output_dir(const std::string& dir);

// Whether `available` bytes (nothing: not known) at the output folder `dir` hold `needed`.
Result<> check_room(const std::string& dir, std::uint64_t needed,
                    std::optional<std::uint64_t> available);

}  // namespace tarnwick

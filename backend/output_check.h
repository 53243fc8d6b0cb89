// The output folder checked before a task takes up its first project: it can be made and written
// to, and it has room for what the selection will put there. A run that cannot succeed is told
// so at once instead of failing once per project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/scanner.h"
#include "backend/task_messages.h"

namespace tarnwick {

// What a failed file operation was, in plain words, with the system's own text as the detail.
struct Cause {
  Message message;
  std::string detail;
};

// The known causes (read-only file system, no space left, permission denied, not a folder, path
// too long) as a sentence naming `path`; any other error as the system's text.
Cause cause_of(const std::error_code& ec, const std::string& path);
// The same for an error caught anywhere: a file-system error with its code and path, an error
// that carries its own message, else the error's text (a known cause found in it is named).
Cause cause_of(const std::exception& e);
// A cause found in a text alone (a tool's error line, a copy's reason); nothing when none is known.
std::optional<Message> known_cause_in(const std::string& text);

// An error whose text is a message of the task's own.
struct MessageError : std::runtime_error {
  explicit MessageError(Message m) : std::runtime_error(m.text), message(std::move(m)) {}
  Message message;
};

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

struct OutputCheck {
  std::optional<Message> failure;  // why the run cannot succeed; nothing when it can
  std::string detail;              // the system's own text of the failure
  std::optional<std::uint64_t> available;
};

// Creates the output folder (with its parents), writes and removes a probe file in it, and
// compares its free space with `needed`.
OutputCheck check_output_dir(const std::string& dir, std::uint64_t needed);

}  // namespace tarnwick

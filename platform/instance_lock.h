// The lock file that lets one process of a user's know another one is running.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace tarnwick {

enum class LockState {
  Taken,        // this process holds the lock now, until it ends
  HeldByOther,  // a running process holds it
  Failed,       // the file cannot be opened or locked (see the error)
};

// Takes the lock on the file at `path` (created when missing) for the rest of this process's
// life. The system drops the lock when the process ends in any way (killed included), so a
// file left behind by an ended process never counts. No child process inherits it.
LockState take_lock_file(const std::string& path, std::error_code& error);

// Replaces the content of the file whose lock this process holds.
std::error_code write_lock_file(const std::string& text);

// The content of the lock file at `path`, held or not; nothing when it cannot be read.
std::optional<std::string> read_lock_file(const std::string& path);

}  // namespace tarnwick

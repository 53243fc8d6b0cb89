// Reading a whole file into memory.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace tarnwick {

inline constexpr std::uint64_t NO_SIZE_LIMIT = std::numeric_limits<std::uint64_t>::max();

// Reads the whole regular file at `path` (a UTF-8 path text, links followed) into `out`.
// Errors: the one of the file's status when it is missing (std::errc::no_such_file_or_directory)
// or cannot be reached; std::errc::is_a_directory for a folder; std::errc::invalid_argument for
// anything else that is not a regular file (a pipe or a device, which could block or never end);
// the system's error when it cannot be opened; std::errc::file_too_large when it holds more
// than `limit` bytes; std::errc::io_error when a read fails. `out` holds nothing useful then.
std::error_code read_whole_file(const std::string& path, std::string& out,
                                std::uint64_t limit = NO_SIZE_LIMIT);

}  // namespace tarnwick

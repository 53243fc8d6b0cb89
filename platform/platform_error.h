// Failures of the platform layer that are no error of the system, as std::error_code values
// of our own categories, so that every platform function answers in one way.
#pragma once

#include <system_error>

namespace tarnwick {

enum class PlatformError {
  no_program = 1,     // a child was to be started without a program
  output_unreadable,  // no reader could be started for a child's output
};

const std::error_category& platform_category();

inline std::error_code make_error_code(PlatformError e) {
  return {static_cast<int>(e), platform_category()};
}

// The program that opens a folder ended at once with this exit status (not 0; -1 when it did
// not exit normally): it found no handler, or its handler failed.
std::error_code opener_exit_error(int exit_status);
const std::error_category& opener_category();

}  // namespace tarnwick

template <>
struct std::is_error_code_enum<tarnwick::PlatformError> : std::true_type {};

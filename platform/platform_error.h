// How the platform layer answers a failure, written once for all of it.
//
// A platform function that can fail answers std::error_code (empty on success), beside its
// result in an out-parameter where it has one, and never throws. error_text() (error_text.h)
// gives its text for the user, in UTF-8 on every system. A failure that is no error of the
// system has a code of our own categories below, a reason that a component gives only as a
// text (the window module's) the code of component_error().
#pragma once

#include <string>
#include <system_error>

namespace tarnwick {

enum class PlatformError {
  no_program = 1,     // a child was to be started without a program
  output_unreadable,  // no reader could be started for a child's output
  no_window,          // a folder dialog was asked for while no window is open
  dialog_open,        // a folder dialog was asked for while one is open
  outside_folder,     // a file to be copied from a folder lies outside it (through a link)
  no_launcher,        // the program that starts the tools is missing beside the executable
};

const std::error_category& platform_category();

inline std::error_code make_error_code(PlatformError e) {
  return {static_cast<int>(e), platform_category()};
}

// The program that opens a folder ended at once with this exit status (not 0; -1 when it did
// not exit normally): it found no handler, or its handler failed.
std::error_code opener_exit_error(int exit_status);
const std::error_category& opener_category();

// A failure that a component reports only as a text: a code whose message() is `text`. Each
// distinct text is kept for the rest of the run (such failures are few: a window that cannot
// be opened, a dialog that fails).
std::error_code component_error(const std::string& text);

}  // namespace tarnwick

template <>
struct std::is_error_code_enum<tarnwick::PlatformError> : std::true_type {};

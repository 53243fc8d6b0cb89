// Error texts for the user, always UTF-8. On Windows the C++ library gives the system's
// messages in the ANSI code page (on a Chinese system that is GBK), which would reach the
// pages as replacement characters.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace tarnwick {

std::string error_text(const std::error_code& ec);

// An errno value as an error code (the POSIX layer's errors), and its text.
inline std::error_code errno_code(int err) { return {err, std::generic_category()}; }
inline std::string errno_text(int err) { return error_text(errno_code(err)); }

// what() of an exception, with the system's message of a file-system error in UTF-8.
std::string error_text(const std::exception& e);

// The causes of a failed write that a user can act on, told apart from every other error.
enum class ErrorKind { Other, ReadOnly, NoSpace, PermissionDenied, NotAFolder, PathTooLong };

ErrorKind error_kind(const std::error_code& ec);
// The kind of the first known cause whose system text stands in `text` (a tool's error line or a
// copy's reason hold only the text), else Other.
ErrorKind error_kind_in_text(const std::string& text);

}  // namespace tarnwick

/*
 * Turns an error code, or a text that quotes an error's message, into an ErrorKind. Both lookups
 * walk one shared table in order, so the first matching row wins, and Other is the answer when no
 * row matches.
 */
#include <string>
#include <vector>
#include <cerrno>
#include <utility>

#include "platform/error_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick {

namespace {

struct KnownCode {
  ErrorKind kind;
  std::error_code code;
};

// Each cause by its portable number and, on Windows, by the system's own numbers too.
const std::vector<KnownCode>& known_codes() {
  // Built once, on first use; the lambda lets the Windows rows join before the table becomes
  // const.
  static const std::vector<KnownCode> codes = [] {
    std::vector<KnownCode> c = {
        {ErrorKind::ReadOnly, errno_code(EROFS)},
        {ErrorKind::NoSpace, errno_code(ENOSPC)},
        {ErrorKind::PermissionDenied, errno_code(EACCES)},
        {ErrorKind::PermissionDenied, errno_code(EPERM)},
        {ErrorKind::NotAFolder, errno_code(ENOTDIR)},
        {ErrorKind::PathTooLong, errno_code(ENAMETOOLONG)},
    };
#ifdef _WIN32
    auto sys = [](DWORD n) { return std::error_code(static_cast<int>(n), std::system_category()); };
    c.push_back({ErrorKind::ReadOnly, sys(ERROR_WRITE_PROTECT)});
    c.push_back({ErrorKind::NoSpace, sys(ERROR_DISK_FULL)});
    c.push_back({ErrorKind::NoSpace, sys(ERROR_HANDLE_DISK_FULL)});
    c.push_back({ErrorKind::PermissionDenied, sys(ERROR_ACCESS_DENIED)});
    c.push_back({ErrorKind::NotAFolder, sys(ERROR_DIRECTORY)});
    c.push_back({ErrorKind::PathTooLong, sys(ERROR_FILENAME_EXCED_RANGE)});
#endif
    return c;
  }();
  return codes;
}

}  // namespace

ErrorKind error_kind(const std::error_code& ec) {
  // Success gives Other too, so Other alone does not mean that something failed.
  if (!ec) return ErrorKind::Other;
  for (const auto& k : known_codes()) {
    // Equality needs the same category as well as the same number: on Linux, ENOSPC (28) in the
    // system category matches only through the condition test below.
    if (ec == k.code) return k.kind;
    // A system code that means the same portable condition (EROFS from a Windows number).
    if (ec.default_error_condition() == k.code.default_error_condition()) return k.kind;
  }
  return ErrorKind::Other;
}

ErrorKind error_kind_in_text(const std::string& text) {
  for (const auto& k : known_codes()) {
    for (const std::string& words : {error_text(k.code), k.code.message()}) {
      // An empty message would be found in every text.
      if (!words.empty() && text.find(words) != std::string::npos) return k.kind;
    }
  }
  return ErrorKind::Other;
}

}  // namespace tarnwick

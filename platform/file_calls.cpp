// What the guarded system calls share on every system.
#include "platform/file_calls.h"

namespace tarnwick::calls {

// Walks down from `dir` holding at most one intermediate folder open between steps; a failed step
// returns its error before `out` is touched.
std::error_code open_one_by_one(const Handle& dir, const std::vector<std::string>& names, Kind want,
                                Handle& out) {
  if (names.empty()) return std::make_error_code(std::errc::invalid_argument);
  Handle here;
  const Handle* at = &dir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Handle next;
    if (auto ec = open_at(*at, names[i], Kind::Folder, next)) return ec;
    // The move closes the previous folder, only now that its child is open; `at` must point to
    // `here`, since `next` ends with this pass.
    here = std::move(next);
    at = &here;
  }
  return open_at(*at, names.back(), want, out);
}

}  // namespace tarnwick::calls

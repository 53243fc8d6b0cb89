/*
 * Words the failures of a folder copy and makes and recognises the temporary folder names used
 * around it. aside_name and is_aside_of must agree on the pattern, or leftovers would no longer be
 * matched to their project.
 */
#include "backend/folder_copy.h"

#include <atomic>
#include <chrono>

namespace tarnwick {

std::string describe_copy_failures(const std::vector<CopyFailure>& failures) {
  std::string text = std::to_string(failures.size()) + " 项复制失败: ";
  std::size_t listed = 0;
  for (const auto& f : failures) {
    if (listed == MAX_LISTED_FAILURES) break;
    if (listed++ > 0) text += "; ";
    text += f.source + " -> " + f.target + ": " + f.reason;
  }
  if (failures.size() > listed)
    text += "; 另有 " + std::to_string(failures.size() - listed) + " 项未列出";
  return text;
}

std::string aside_name(const char* kind, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Clock and counter are joined without a separator, so the name ends in digits alone; the
  // counter tells apart calls within one clock tick.
  return std::string(ASIDE_PREFIX) + kind + "-" + name + "-" + std::to_string(now) +
         std::to_string(counter++);
}

bool is_aside_name(const std::string& entry) { return entry.rfind(ASIDE_PREFIX, 0) == 0; }

namespace {

bool is_aside_of(const char* kind, const std::string& entry, const std::string& name) {
  const std::string prefix = std::string(ASIDE_PREFIX) + kind + "-" + name + "-";
  if (entry.size() <= prefix.size() || entry.rfind(prefix, 0) != 0) return false;
  // Only digits may follow, so ".tarnwick-old-a-5-12" belongs to "a-5" and not to "a", for which
  // "5-12" would remain.
  return entry.substr(prefix.size()).find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool is_leftover_of(const std::string& entry, const std::string& name) {
  return is_aside_of("part", entry, name) || is_aside_of("old", entry, name);
}

bool is_old_output_of(const std::string& entry, const std::string& name) {
  return is_aside_of("old", entry, name);
}

}  // namespace tarnwick

/*
 * Joins copy failures into a single text whose entries are capped, while the leading count stays
 * the full total.
 */
#include "backend/folder_copy.h"

namespace tarnwick {

std::string describe_copy_failures(const std::vector<CopyFailure>& failures) {
  std::string text = std::to_string(failures.size()) + " 项复制失败: ";
  std::size_t listed = 0;
  for (const auto& f : failures) {
    if (listed == MAX_LISTED_FAILURES) break;
    if (listed++ > 0) text += "; ";
    text += f.source + " -> " + f.target + ": " + f.reason;
  }
  // 103 failures leave listed at 100, so 3 are counted here.
  if (failures.size() > listed)
    text += "; 另有 " + std::to_string(failures.size() - listed) + " 项未列出";
  return text;
}

}  // namespace tarnwick

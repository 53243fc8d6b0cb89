#include "safe_path.h"

namespace unpack {

// Any name without '/' and NUL (both refused before) is a file name here, up to the length
// the file systems take.
std::optional<std::string> unusable_name(std::string_view name) {
  if (name.size() > kMaxNameBytes)
    return "名称长 " + std::to_string(name.size()) + " 字节，超过系统允许的 " +
           std::to_string(kMaxNameBytes) + " 字节";
  return std::nullopt;
}

std::optional<std::string> target_too_long(const fs::path& target) {
  const size_t length = target.native().size();
  if (length >= kMaxTargetPath)
    return "输出路径长 " + std::to_string(length) + " 字节，超过系统允许的 " +
           std::to_string(kMaxTargetPath - 1) + " 字节";
  return std::nullopt;
}

std::string same_file_key(const std::string& joined) { return joined; }

}  // namespace unpack

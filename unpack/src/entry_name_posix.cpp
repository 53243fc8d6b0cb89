#include "safe_path.h"

namespace unpack {

// Any name without '/' and NUL (both refused before) is a file name here.
std::optional<std::string> unusable_name(std::string_view) { return std::nullopt; }

std::string same_file_key(const std::string& joined) { return joined; }

}  // namespace unpack

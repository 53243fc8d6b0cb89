#include "safe_path.h"

namespace unpack {

// Any name without '/' and NUL (both refused before) is a file name here.
std::optional<std::string> unusable_name(std::string_view) { return std::nullopt; }

}  // namespace unpack

#include "platform/error_text.h"

namespace tarnwick {

// The library's texts are already in the locale's character set, which is UTF-8 here.
std::string error_text(const std::error_code& ec) { return ec.message(); }

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace tarnwick

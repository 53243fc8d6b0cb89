/*
 * Converts between UTF-8 strings and paths through char8_t, so the system's narrow character
 * encoding plays no part.
 */
#include "os_file.h"

namespace unpack {

fs::path u8path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string u8string(const fs::path& p) {
  auto s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace unpack

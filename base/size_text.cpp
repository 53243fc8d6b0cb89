/*
 * Formats a byte count as text: 1536 with one decimal becomes "1.5 KB".
 */
#include "base/size_text.h"

#include <cstdio>

namespace tarnwick {

std::string size_text(std::uint64_t bytes, int decimals) {
  double value = static_cast<double>(bytes);
  char buf[64];
  for (const char* unit : {"B", "KB", "MB", "GB"}) {
    if (value < 1024) {
      std::snprintf(buf, sizeof buf, "%.*f %s", decimals, value, unit);
      return buf;
    }
    value /= 1024;
  }
  // Four divisions have brought the value to TB, however large it is.
  std::snprintf(buf, sizeof buf, "%.*f TB", decimals, value);
  return buf;
}

}  // namespace tarnwick

// ASCII letter case: only "A" to "Z" change, so a byte of a UTF-8 sequence, and a text in any
// locale, stays as it is.
#pragma once

#include <string>

namespace tarnwick {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

}  // namespace tarnwick

// ASCII letter case: only "A" to "Z" change, so a byte of a UTF-8 sequence, and a text in any
// locale, stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// Whether `s` begins or ends with `lower`, a lower-case text, ASCII letter case ignored.
inline bool starts_with_ci(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}

inline bool ends_with_ci(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && starts_with_ci(s.substr(s.size() - lower.size()), lower);
}

}  // namespace tarnwick

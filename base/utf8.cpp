#include "base/utf8.h"

namespace tarnwick {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i.
// Invalid bytes decode as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  if (len == 1) {
    ++i;
    return c;
  }
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = byte(i + k);
    if ((cc >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t before = i;
    char32_t cp = next_code_point(bytes, i);
    if (cp == 0xFFFD) {
      // A real U+FFFD is three bytes EF BF BD; anything else that decoded to it was invalid.
      if (i - before != 3) return false;
    }
  }
  return true;
}

}  // namespace tarnwick

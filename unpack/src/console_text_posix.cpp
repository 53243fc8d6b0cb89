#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "src/console_text.h"

namespace unpack {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (n bytes), 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t sequence_length(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n < len || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < len; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return len;
}

// Passes the text on line by line, each byte that is not part of UTF-8 (a file name in another
// system's encoding) written as \xNN: a terminal shows it, and a program that reads the output
// as UTF-8 (Tarnwick's service) can decode every line.
class Utf8Buffer : public std::streambuf {
 public:
  explicit Utf8Buffer(std::streambuf* to) : to_(to) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    pending_ += ch;
    if (ch == '\n') pass_lines();
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    if (std::memchr(s, '\n', static_cast<size_t>(n))) pass_lines();
    return n;
  }

  int sync() override {
    pass(pending_.size());
    return to_->pubsync();
  }

 private:
  void pass_lines() { pass(pending_.rfind('\n') + 1); }

  // Writes the first `count` bytes of what is pending.
  void pass(size_t count) {
    std::string text;
    const auto* bytes = reinterpret_cast<const unsigned char*>(pending_.data());
    for (size_t i = 0; i < count;) {
      if (size_t len = sequence_length(bytes + i, count - i)) {
        text.append(pending_, i, len);
        i += len;
        continue;
      }
      static const char digits[] = "0123456789ABCDEF";
      text += "\\x";
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 0xF];
      ++i;
    }
    pending_.erase(0, count);
    to_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
  }

  std::streambuf* to_;
  std::string pending_;
};

}  // namespace

void use_console_text() {
  // Never destroyed: std::cout is flushed once more when the program exits.
  static auto* out = new Utf8Buffer(std::cout.rdbuf());
  static auto* err = new Utf8Buffer(std::cerr.rdbuf());
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
}

}  // namespace unpack

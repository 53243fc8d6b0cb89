// UTF-8 texts: the one decoder of the program and the strict check built on it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i past it. A byte
// that does not begin a valid sequence (an overlong form, a surrogate, a value above U+10FFFF,
// a sequence cut short) decodes as U+FFFD and advances i by one.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tarnwick

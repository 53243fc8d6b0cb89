// Texts from outside (project metadata, a tool's output) made fit for one log line or one
// report field: bounded in length and free of control characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Characters kept of one text; a longer one ends in "…".
inline constexpr std::size_t MAX_TEXT_CHARS = 300;

// The text with every control character (C0, DEL, C1; line breaks and tabs included) shown as
// a space, cut after `max_chars` characters with "…" added. Bytes that are not UTF-8 are kept
// as they are and count as one character each.
std::string bounded_text(std::string_view text, std::size_t max_chars = MAX_TEXT_CHARS);

// Lines joined by line feeds, at most about `max_bytes`: the first lines and the last ones,
// with a line "…（省略 N 行）…" between them when some had to go.
std::string first_and_last_lines(const std::vector<std::string>& lines, std::size_t max_bytes);

}  // namespace tarnwick

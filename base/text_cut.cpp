/*
 * Shortens text by two separate measures: bounded_text counts decoded characters from the front,
 * while first_and_last_lines counts bytes from both ends before it builds its result.
 */
#include "base/text_cut.h"

#include "base/utf8.h"

namespace tarnwick {

std::string bounded_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size() < max_chars * 4 ? text.size() : max_chars * 4);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Tested before the next character is decoded, so a text of exactly max_chars gets no "…".
    if (chars == max_chars) {
      out += "…";
      break;
    }
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    ++chars;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
      out += ' ';
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

std::string first_and_last_lines(const std::vector<std::string>& lines, std::size_t max_bytes) {
  // Half the room for the first lines, the rest for the last ones.
  std::size_t head = 0, head_bytes = 0;
  while (head < lines.size() && head_bytes + lines[head].size() + 1 <= max_bytes / 2)
    head_bytes += lines[head++].size() + 1;
  std::size_t tail = lines.size(), tail_bytes = 0;
  // Room that the first lines leave unused falls to the last ones. With max_bytes 10 and four
  // lines of 2 bytes, each costing 3, one line is kept in front, two at the end, and one is
  // dropped.
  while (tail > head && tail_bytes + lines[tail - 1].size() + 1 <= max_bytes - head_bytes)
    tail_bytes += lines[--tail].size() + 1;
  std::string out;
  auto add = [&out](const std::string& line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  for (std::size_t i = 0; i < head; ++i) add(lines[i]);
  if (tail > head) add("…（省略 " + std::to_string(tail - head) + " 行）…");
  for (std::size_t i = tail; i < lines.size(); ++i) add(lines[i]);
  return out;
}

}  // namespace tarnwick

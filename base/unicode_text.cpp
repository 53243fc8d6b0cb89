/*
 * Turns a name into a comparison key by way of code point vectors: caseless_key decodes the bytes,
 * runs nfd, folded and nfd again, then encodes the result with append_utf8. The mappings and
 * combining classes come from the included tables, which are searched by bisection and so must
 * stay sorted by code point. A code point without an entry passes through unchanged.
 */
#include "base/unicode_text.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/utf8.h"

namespace tarnwick {

namespace {

#include "base/unicode_tables.inc"

// Hangul syllables decompose by arithmetic, not by table.
constexpr char32_t HANGUL_BASE = 0xAC00, HANGUL_COUNT = 11172;
// TRAIL_BASE lies one before the first trailing consonant, because index 0 stands for a syllable
// without one.
constexpr char32_t LEAD_BASE = 0x1100, VOWEL_BASE = 0x1161, TRAIL_BASE = 0x11A7;
constexpr char32_t VOWEL_COUNT = 21, TRAIL_COUNT = 28;

template <std::size_t N>
const CodeMapping* find_mapping(const CodeMapping (&table)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                             [](const CodeMapping& m, char32_t c) { return m.from < c; });
  return it != std::end(table) && it->from == cp ? it : nullptr;
}

unsigned combining_class(char32_t cp) {
  auto it = std::lower_bound(std::begin(COMBINING_CLASSES), std::end(COMBINING_CLASSES), cp,
                             [](const CombiningClass& c, char32_t v) { return c.cp < v; });
  return it != std::end(COMBINING_CLASSES) && it->cp == cp ? it->cls : 0;
}

void push_mapping(std::vector<char32_t>& out, const CodeMapping& m) {
  // A zero ends a mapping that is shorter than the room in the table entry.
  for (char32_t c : m.to) {
    if (c == 0) break;
    out.push_back(c);
  }
}

void decompose_into(std::vector<char32_t>& out, char32_t cp) {
  if (cp >= HANGUL_BASE && cp < HANGUL_BASE + HANGUL_COUNT) {
    // For U+D55C s is 10588: 10588 / 588 = 18 gives the lead U+1112, the remainder 4 gives vowel
    // 0, U+1161, and 4 % 28 gives the trail U+11AB.
    const char32_t s = cp - HANGUL_BASE;
    out.push_back(LEAD_BASE + s / (VOWEL_COUNT * TRAIL_COUNT));
    out.push_back(VOWEL_BASE + (s % (VOWEL_COUNT * TRAIL_COUNT)) / TRAIL_COUNT);
    if (s % TRAIL_COUNT) out.push_back(TRAIL_BASE + s % TRAIL_COUNT);
  } else if (const CodeMapping* m = find_mapping(CANONICAL_DECOMPOSITION, cp)) {
    push_mapping(out, *m);
  } else {
    out.push_back(cp);
  }
}

// Canonical decomposition with the marks of each run put in canonical order.
std::vector<char32_t> nfd(const std::vector<char32_t>& in) {
  std::vector<char32_t> out;
  out.reserve(in.size());
  for (char32_t cp : in) decompose_into(out, cp);
  for (std::size_t i = 0; i < out.size();) {
    if (combining_class(out[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < out.size() && combining_class(out[end]) != 0) ++end;
    // The sort must be stable, since the order of marks of equal class carries meaning. U+0301
    // (class 230) followed by U+0323 (class 220) swap places, so both typing orders end in one
    // sequence. Class 0 characters bound the run and are never crossed.
    std::stable_sort(
        out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(end),
        [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    i = end;
  }
  return out;
}

std::vector<char32_t> folded(const std::vector<char32_t>& in) {
  std::vector<char32_t> out;
  out.reserve(in.size());
  for (char32_t cp : in) {
    if (const CodeMapping* m = find_mapping(CASE_FOLDING, cp))
      push_mapping(out, *m);
    else
      out.push_back(cp);
  }
  return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string caseless_key(std::string_view utf8) {
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < utf8.size();) cps.push_back(next_code_point(utf8, i));
  std::string key;
  // The first pass brings composed and decomposed spellings to one form before folding. The second
  // is needed because folding can yield code points that decompose further or marks that are out
  // of order.
  for (char32_t cp : nfd(folded(nfd(cps)))) append_utf8(key, cp);
  return key;
}

}  // namespace tarnwick

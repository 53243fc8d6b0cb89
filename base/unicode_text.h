// Unicode beyond decoding: UTF-8 encoding and the caseless, normalisation-blind key under which
// two names count as the same on a file system that ignores case (NTFS, exFAT) or normalises
// (macOS), whatever the system that compares them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// The number of UTF-16 units that the code point takes (1 or 2).
inline std::size_t utf16_units(char32_t cp) { return cp > 0xFFFF ? 2 : 1; }

// The canonical caseless form of a UTF-8 text: canonical decomposition, full case folding,
// decomposition again (NFD(fold(NFD(s)))). Equal keys: equal names by case or normalisation,
// so "Straße" and "STRASSE", or "é" composed and decomposed, share a key.
std::string caseless_key(std::string_view utf8);

}  // namespace tarnwick

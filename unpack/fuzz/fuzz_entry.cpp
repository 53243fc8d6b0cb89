/*
 * Runs untrusted-shaped bytes through the package and texture code in memory. A package's texture
 * entries take the same path as a lone texture input, so one routine covers both.
 */
#include "fuzz/fuzz_entry.h"

#include <span>
#include <string>

#include "src/convert.h"
#include "src/pkg_reader.h"
#include "src/safe_path.h"
#include "src/tex.h"

namespace unpack {

void fuzz_tex_input(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  try {
    Texture t = parse_tex(bytes);
    // A refused plan does not stop the run here; convert_texture then throws its reason as a
    // FormatError.
    plan_conversion(t);
    convert_texture(bytes, t);
  } catch (const FormatError&) {
  }
}

void fuzz_pkg_input(const uint8_t* data, size_t size) {
  auto file = InputFile::from_memory(std::string(reinterpret_cast<const char*>(data), size));
  Package pkg;
  try {
    pkg = read_package(file);
  } catch (const FormatError&) {
    return;
  }
  std::vector<std::string> names;
  for (const auto& e : pkg.entries) {
    // Outside the try block, so even a FormatError from an entry of an accepted package reaches
    // the caller.
    split_entry_path(e.path, names);
    std::string entry = file.read_string(e.offset, static_cast<size_t>(e.length));
    if (ends_with_tex(e.path))
      fuzz_tex_input(reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
  }
}

}  // namespace unpack

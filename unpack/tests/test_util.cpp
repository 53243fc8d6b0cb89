/*
 * Supports the tests with unique scratch folders, binary file access, sorted folder listings, and
 * images to compare against. The PNG and BC7 helpers both load through read_file, so a missing
 * file ends the test with an exception instead of yielding empty data. The BC7 fixture is split
 * into blocks only after its header and exact size have been checked.
 */
#include "tests/test_util.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "src/png_codec.h"

namespace testutil {

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("tw-unpack-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, and an exception leaving a
  // destructor would end the whole test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // The link test comes first because is_regular_file follows links, so a dangling link would
    // otherwise be left out.
    if (it->is_symlink() || it->is_regular_file())
      out.push_back(it->path().lexically_relative(dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

unpack::Image read_png_rgba(const fs::path& p) {
  std::string bytes = read_file(p);
  return unpack::decode_png({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

unpack::Image rgba(int w, int h, const std::vector<uint8_t>& px) {
  if (px.size() != static_cast<size_t>(w) * h * 4) throw std::invalid_argument("pixel count");
  return unpack::Image{w, h, 4, px};
}

std::vector<Bc7Reference> bc7_reference() {
  const std::string bytes = read_file(fs::u8path(UNPACK_FIXTURES) / "bc7_reference.bin");
  if (bytes.size() < 8 || bytes.compare(0, 4, "BC7R") != 0)
    throw std::runtime_error("bc7_reference.bin: bad header");
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i)
    count |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 + i])) << (8 * i);
  // Eight header bytes plus 80 per block: a count of 2 needs exactly 168 bytes. This keeps every
  // pointer below inside the buffer.
  if (bytes.size() != 8 + static_cast<size_t>(count) * 80)
    throw std::runtime_error("bc7_reference.bin: bad size");
  std::vector<Bc7Reference> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* at = bytes.data() + 8 + 80 * static_cast<size_t>(i);
    out[i].block.assign(at, 16);
    out[i].pixels.assign(reinterpret_cast<const uint8_t*>(at) + 16,
                         reinterpret_cast<const uint8_t*>(at) + 80);
  }
  return out;
}

}  // namespace testutil

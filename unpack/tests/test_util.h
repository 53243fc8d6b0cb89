#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "src/image.h"

namespace testutil {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

struct ToolRun {
  int status = -1;
  std::string out;      // standard output as UTF-8
  std::string err;      // standard error as UTF-8
  std::string raw_out;  // the bytes as written: on Windows in the ANSI code page
  std::string raw_err;
};
// Runs the built tarnwick-unpack with the given UTF-8 arguments, its output into files and
// standard input from the null device.
ToolRun run_tool(const std::vector<std::string>& args);

// A text as the tool's output carries it, and the bytes it writes for it: UTF-8 here; on
// Windows through the ANSI code page, each line in English alone where the code page cannot
// hold it, and a character the code page lacks (in a name) becomes what the tool writes for it.
std::string shown(const std::string& utf8);
std::string ansi(const std::string& utf8);

// Every regular file and link below dir, as sorted '/'-separated relative paths.
std::vector<std::string> files_under(const fs::path& dir);

unpack::Image read_png_rgba(const fs::path& p);

// An RGBA image from a list of pixels (r, g, b, a each).
unpack::Image rgba(int w, int h, const std::vector<uint8_t>& px);

// A BC7 block and the 16 RGBA pixels (row by row) that a reference decoder gives for it, from
// tests/fixtures/bc7_reference.bin (made by scripts/make_bc7_reference.sh).
struct Bc7Reference {
  std::string block;
  std::vector<uint8_t> pixels;
};
std::vector<Bc7Reference> bc7_reference();

}  // namespace testutil

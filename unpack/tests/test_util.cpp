#include "tests/test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "src/png_codec.h"

namespace testutil {

TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("tw-unpack-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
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

namespace {
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

ToolRun run_tool(const std::vector<std::string>& args) {
  TempDir io;
  std::string cmd = quote(UNPACK_TOOL);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + quote((io / "out").string()) + " 2>" + quote((io / "err").string()) + " </dev/null";
  int rc = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  return r;
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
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

}  // namespace testutil

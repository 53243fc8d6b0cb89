/*
 * Reads a file in blocks after checking its type, so that a pipe or device is refused before it is
 * opened.
 */
#include "base/file_read.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/paths.h"

namespace tarnwick {

namespace {

std::error_code regular_file_status(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return ec;
  if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory);
  if (!fs::is_regular_file(status)) return std::make_error_code(std::errc::invalid_argument);
  return {};
}

}  // namespace

std::error_code read_whole_file(const std::string& path, std::string& out, std::uint64_t limit) {
  out.clear();
  const std::filesystem::path file = fs_path(path);
  if (std::error_code ec = regular_file_status(file)) return ec;
  // Cleared so that an older error is not reported; if opening sets none, permission_denied stands
  // in.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int err = errno;
    return err ? std::error_code(err, std::generic_category())
               : std::make_error_code(std::errc::permission_denied);
  }
  char buf[1 << 16];
  for (;;) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    // The final short block also sets the fail state, so the byte count decides.
    if (got <= 0) break;
    // Subtracting cannot wrap, as out never exceeds limit. With limit 100000, 34464 bytes remain
    // after one full block.
    if (static_cast<std::uint64_t>(got) > limit - out.size()) {
      out.clear();
      return std::make_error_code(std::errc::file_too_large);
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  if (in.bad()) return std::make_error_code(std::errc::io_error);
  return {};
}

}  // namespace tarnwick

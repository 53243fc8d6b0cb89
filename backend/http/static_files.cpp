#include "backend/http/static_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "backend/data_dir.h"
#include "backend/http/file_answer.h"
#include "base/file_read.h"
#include "backend/app_dir.h"
#include "base/paths.h"

namespace tarnwick {

Answer page_answer(const std::string& name) {
  const std::string path = join_path(join_path(app_dir(), "templates"), name);
  std::string html;
  if (const std::error_code ec = read_whole_file(path, html)) {
    const bool opened = ec == std::errc::io_error || ec == std::errc::is_a_directory ||
                        ec == std::errc::invalid_argument;
    throw std::runtime_error((opened ? "template unreadable: " : "template not found: ") + path);
  }
  Answer answer;
  answer.type = "text/html; charset=utf-8";
  answer.body = std::move(html);
  // The pages load only our own scripts, styles and files (and the local preview of an image
  // about to be uploaded), and are never shown inside another site's frame.
  answer.headers.emplace(
      "Content-Security-Policy",
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
      "media-src 'self'; connect-src 'self'; worker-src 'self'; object-src 'none'; "
      "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  answer.headers.emplace("X-Frame-Options", "DENY");
  answer.headers.emplace("X-Content-Type-Options", "nosniff");
  return answer;
}

Answer static_file_answer(const httplib::Request& req, const std::string& filename) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::canonical(fs_path(static_root_for(filename)), ec);
  if (ec || filename.find('\0') != std::string::npos) return not_found();
  const fs::path target = fs::weakly_canonical(root / fs_path(filename).relative_path(), ec);
  if (ec) return not_found();
  // The resolved file must still lie below the static folder.
  if (!lies_within(utf8_path(target), utf8_path(root))) return not_found();
  return file_answer(req, utf8_path(target));
}

}  // namespace tarnwick

#include "backend/api/backgrounds.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "backend/data_dir.h"
#include "backend/http/file_answer.h"
#include "base/media_types.h"
#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"

namespace tarnwick::api {

namespace fs = std::filesystem;

namespace {

const std::string IMAGE_URL_PREFIX = "/api/background/image/";

// The file of a stored name in the background folder; empty when the name cannot denote one.
std::string image_path(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return "";
  return join_path(background_dir(), name);
}

}  // namespace

std::string background_dir() {
  return join_path(join_path(join_path(join_path(data_dir(), "static"), "assets"), "images"),
                   "background");
}

std::string stored_name(const std::string& client_name) {
  std::string name = client_name;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    name.erase(0, 2);
  size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? name : name.substr(sep + 1);
}

Answer list_backgrounds(const Request&) {
  std::error_code ec;
  const fs::path dir = fs_path(background_dir());
  fs::create_directories(dir, ec);
  if (ec) return fail(ec);

  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(utf8_path(it->path().filename()));
  if (ec) return fail(ec);
  // Plain byte order of UTF-8 texts is code-point order.
  std::sort(names.begin(), names.end());

  Json images = Json::array();
  for (const auto& name : names) {
    const fs::path path = dir / fs_path(name);
    if (!ends_with_image_extension(name) || !fs::is_regular_file(path, ec)) continue;
    const auto size = fs::file_size(path, ec);
    // Deleted since the test above (by a delete request meanwhile): no longer a file to list.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return fail(ec);
    images.push_back({{"filename", name}, {"size", size}, {"url", IMAGE_URL_PREFIX + name}});
  }
  return ok_data(std::move(images));
}

Answer upload_background(const Request& req) {
  // The first part named "file"; one without a file name and without a content type is a plain
  // text field, not a file.
  const auto part = req.http.files.lower_bound("file");
  if (part == req.http.files.end() || part->first != "file" ||
      (part->second.filename.empty() && part->second.content_type.empty()))
    return fail("未选择文件");
  if (part->second.filename.empty()) return fail("文件名为空");

  const std::string name = stored_name(part->second.filename);
  const std::string ext = extension_of(name);
  if (!is_image_extension(ext)) return fail("不支持的图片格式");
  if (name.find('\0') != std::string::npos)
    return fail(std::make_error_code(std::errc::invalid_argument).message());
  // The answer and the listing carry the name as JSON text: bytes that are not UTF-8 would
  // come back replaced, naming a file that does not exist and can never be deleted.
  if (!is_valid_utf8(name))
    return fail(std::make_error_code(std::errc::illegal_byte_sequence).message());

  std::error_code ec;
  const std::string dir = background_dir();
  fs::create_directories(fs_path(dir), ec);
  if (ec) return fail(ec);

  // The file is created exclusively: a name taken meanwhile, by another upload too, moves on
  // to the next number.
  const std::string base = name.substr(0, name.size() - ext.size());
  std::string chosen = name;
  for (unsigned long n = 1;; ++n) {
    ec = write_new_file(join_path(dir, chosen), part->second.content);
    if (ec != std::errc::file_exists) break;
    chosen = base + "_" + std::to_string(n) + ext;
  }
  if (ec) return fail(ec);

  const auto size = fs::file_size(fs_path(join_path(dir, chosen)), ec);
  if (ec) return fail(ec);
  return ok_data({{"filename", chosen}, {"url", IMAGE_URL_PREFIX + chosen}, {"size", size}});
}

Answer delete_background(const Request& req) {
  const std::string filename = text_or(req.get("filename", ""));
  if (filename.empty()) return fail("文件名不能为空");

  const std::string path = image_path(stored_name(filename));
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(fs_path(path), ec)) return fail("文件不存在");
  if (!fs::remove(fs_path(path), ec) || ec) return fail(ec ? error_text(ec) : "文件不存在");
  return ok();
}

Answer serve_background_image(const Request& req) {
  const std::string path = image_path(stored_name(req.filename));
  if (path.empty()) return not_found();
  Answer answer = file_answer(req.http, path);
  // Files put into the folder by hand are served too: only pictures outside a sandbox.
  if (!is_raster_image_or_video(content_type_for(path)))
    answer.headers.emplace("Content-Security-Policy", "sandbox");
  return answer;
}

}  // namespace tarnwick::api

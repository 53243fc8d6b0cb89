#include "backend/backgrounds.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "backend/data_dir.h"
#include "backend/service_messages.h"
#include "base/media_types.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"

namespace tarnwick {

namespace fs = std::filesystem;
namespace msg = service_messages;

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

namespace {

// An upload's bytes are all in memory before its file is written, so a temporary file that has
// not changed for this long belongs to no upload under way (another request may be writing a
// newer one of the same name).
constexpr auto ABANDONED_AFTER = std::chrono::minutes(2);

// Removes what uploads of `name` cut short left in the folder.
void remove_upload_leftovers(const std::string& dir, const std::string& name) {
  std::error_code ec;
  std::vector<std::string> found;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = utf8_path(it->path().filename());
    if (!is_new_file_leftover(entry, name)) continue;
    std::error_code time_ec;
    const auto changed = fs::last_write_time(it->path(), time_ec);
    if (!time_ec && now - changed > ABANDONED_AFTER) found.push_back(entry);
  }
  for (const auto& entry : found) remove_file_in(dir, entry);
}

}  // namespace

std::string background_image_path(const std::string& client_name) {
  const std::string name = stored_name(client_name);
  if (!is_plain_name(name)) return "";
  return join_path(background_dir(), name);
}

Result<std::vector<BackgroundImage>> list_background_images() {
  std::vector<BackgroundImage> out;
  std::error_code ec;
  const fs::path dir = fs_path(background_dir());
  fs::create_directories(dir, ec);
  if (ec) return failure(msg::system_failure(ec));

  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(utf8_path(it->path().filename()));
  if (ec) return failure(msg::system_failure(ec));
  // Plain byte order of UTF-8 texts is code-point order.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const fs::path path = dir / fs_path(name);
    if (!ends_with_image_extension(name) || !fs::is_regular_file(path, ec)) continue;
    const auto size = fs::file_size(path, ec);
    // Deleted since the test above (by a delete request meanwhile): no longer a file to list.
    if (ec == std::errc::no_such_file_or_directory) continue;
    if (ec) return failure(msg::system_failure(ec));
    out.push_back({name, size});
  }
  return out;
}

Result<BackgroundImage> store_background_image(const std::string& client_name,
                                               std::string_view bytes) {
  const std::string name = stored_name(client_name);
  const std::string ext = extension_of(name);
  if (!is_image_extension(ext)) return failure(msg::unsupported_image());
  if (name.find('\0') != std::string::npos)
    return failure(msg::system_failure(std::make_error_code(std::errc::invalid_argument)));
  // The answer and the listing carry the name as JSON text: bytes that are not UTF-8 would
  // come back replaced, naming a file that does not exist and can never be deleted.
  if (!is_valid_utf8(name))
    return failure(msg::system_failure(std::make_error_code(std::errc::illegal_byte_sequence)));

  std::error_code ec;
  const std::string dir = background_dir();
  fs::create_directories(fs_path(dir), ec);
  if (ec) return failure(msg::system_failure(ec));

  remove_upload_leftovers(dir, name);
  // The file is created exclusively: a name taken meanwhile, by another upload too, moves on
  // to the next number.
  const std::string base = name.substr(0, name.size() - ext.size());
  std::string chosen = name;
  for (unsigned long n = 1;; ++n) {
    ec = write_new_file(join_path(dir, chosen), bytes);
    if (ec != std::errc::file_exists) break;
    chosen = base + "_" + std::to_string(n) + ext;
  }
  if (ec) return failure(msg::system_failure(ec));
  if (chosen != name) remove_upload_leftovers(dir, chosen);

  const auto size = fs::file_size(fs_path(join_path(dir, chosen)), ec);
  if (ec) return failure(msg::system_failure(ec));
  return BackgroundImage{chosen, size};
}

Result<> delete_background_image(const std::string& client_name) {
  const std::string path = background_image_path(client_name);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(fs_path(path), ec)) return failure(msg::file_missing());
  // Removed as an entry of the background folder: a link goes as a link.
  ec = remove_file_in(background_dir(), last_component(path));
  if (ec == std::errc::no_such_file_or_directory) return failure(msg::file_missing());
  if (ec) return failure(msg::system_failure(ec));
  return {};
}

}  // namespace tarnwick

#include "backend/file_actions.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "backend/app_dir.h"
#include "backend/service_messages.h"
#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/launcher.h"
#include "platform/user_data.h"

namespace tarnwick {

namespace fs = std::filesystem;
namespace msg = service_messages;

namespace {

// The absolute form of a path, taken from the working folder when relative, with separators
// unified, repeated ones collapsed and "." and ".." resolved by text.
fs::path absolute_normal(const std::string& text, std::error_code& ec) {
  fs::path p = fs::absolute(fs_path(text), ec);
  if (ec) return {};
  p = p.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool among(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The message of a refusal of protected_folders(), which the file layer hands back as its text.
Message refusal_message(const std::string& refused) {
  for (const Message& m : {msg::root_or_home(), msg::program_folder()})
    if (m.text == refused) return m;
  return task_messages::system_error(refused);
}

}  // namespace

// Removing the root, the home folder or a folder holding it takes the user's files with it;
// the working and the application folder are the program's own.
Refusal protected_folders() {
  std::vector<FileIdentity> home = holder_identities("/");
  const std::string home_dir = home_folder();
  if (!home_dir.empty())
    for (const auto& id : holder_identities(home_dir)) home.push_back(id);
  std::error_code ec;
  std::vector<FileIdentity> program = holder_identities(app_dir());
  const fs::path working = fs::current_path(ec);
  if (!ec)
    for (const auto& id : holder_identities(utf8_path(working))) program.push_back(id);
  return [home = std::move(home), program = std::move(program)](const FileIdentity& id) {
    if (among(home, id)) return msg::root_or_home().text;
    if (among(program, id)) return msg::program_folder().text;
    return std::string();
  };
}

// "." and ".." are taken by their text first, so that the folder removed is the one the text
// names and never one that a link in the middle leads to. The folder that holds it is resolved
// once; the folder itself is opened from there without following a link, checked on what was
// opened and removed through it.
Result<> delete_folder(const std::string& entry) {
  if (entry.empty() || entry.find('\0') != std::string::npos) return failure(msg::folder_missing());
  std::error_code ec;
  const fs::path p = absolute_normal(entry, ec);
  if (ec) return failure(msg::system_failure(ec));
  if (!fs::is_directory(p, ec)) return failure(msg::folder_missing());
  const std::string path = utf8_path(p);
  if (p == p.root_path() || !is_plain_name(last_component(path)))
    return failure(msg::root_or_home());
  const Removal removal = remove_tree(path, protected_folders());
  if (!removal.refused.empty()) return failure(refusal_message(removal.refused));
  if (removal.error == std::errc::too_many_symbolic_link_levels) return failure(msg::folder_link());
  if (removal.error) return failure(msg::system_failure(removal.error));
  return {};
}

Result<> reveal_path(const std::string& text) {
  if (text.find('\0') != std::string::npos) return failure(msg::path_missing());
  std::error_code ec;
  const fs::path path = absolute_normal(text, ec);
  if (ec) return failure(msg::system_failure(ec));
  if (!fs::exists(path, ec)) return failure(msg::path_missing());
  const std::string normal = utf8_path(path);
  const std::error_code shown =
      fs::is_directory(path, ec) ? open_folder(normal) : reveal_file(normal);
  if (shown) return failure(msg::system_failure(shown));
  return {};
}

}  // namespace tarnwick

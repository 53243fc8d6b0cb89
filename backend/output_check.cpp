/*
 * Checks an output folder and the room on its disk, and turns errors into messages for the user.
 * Every error, whether a code, an exception or plain text, is reduced to an ErrorKind; known kinds
 * get their own message, and the rest carry the system's text. The room check takes its numbers as
 * arguments, in the form that the estimate and the free-space lookup here return.
 */
#include "backend/output_check.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "base/paths.h"
#include "base/size_text.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"

namespace tarnwick {

namespace fs = std::filesystem;
namespace msg = task_messages;

namespace {

std::optional<Message> known_cause(ErrorKind kind, const std::string& path) {
  switch (kind) {
    case ErrorKind::ReadOnly:
      return msg::read_only(path);
    case ErrorKind::NoSpace:
      return msg::no_space(path);
    case ErrorKind::PermissionDenied:
      return msg::permission_denied(path);
    case ErrorKind::NotAFolder:
      return msg::not_a_folder(path);
    case ErrorKind::PathTooLong:
      return msg::path_too_long(path);
    case ErrorKind::Other:
      break;
  }
  return std::nullopt;
}

std::string probe_name() {
  std::random_device rd;
  char buf[48];
  std::snprintf(buf, sizeof buf, ".tarnwick-probe-%08x%08x", rd(), rd());
  return buf;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs_path(path), ec);
}

}  // namespace

Failure cause_of(const std::error_code& ec, const std::string& path) {
  const std::string text = error_text(ec);
  if (auto known = known_cause(error_kind(ec), path)) return failure(*known, text);
  // With an empty path the text stands alone; check_output_dir relies on this, since its own
  // message already names the folder.
  return failure(msg::system_error(path.empty() ? text : path + ": " + text), text);
}

Failure cause_in_text(const std::string& text) {
  if (auto known = known_cause_in(text)) return failure(*known, text);
  return failure(msg::system_error(text));
}

Failure cause_of(const std::exception& e) {
  const std::string text = error_text(e);
  // filesystem_error derives from system_error, so it is tested first; otherwise its path would be
  // lost. A code of no known kind falls through to the search in the text.
  if (const auto* fse = dynamic_cast<const fs::filesystem_error*>(&e)) {
    if (auto known = known_cause(error_kind(fse->code()), utf8_path(fse->path1())))
      return failure(*known, text);
  } else if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    if (auto known = known_cause(error_kind(se->code()), "")) return failure(*known, text);
  }
  return cause_in_text(text);
}

std::optional<Message> known_cause_in(const std::string& text) {
  return known_cause(error_kind_in_text(text), "");
}

// Sums the source sizes of the items that will be written. With sizes 300 and 500 where the second
// folder exists, the result is 300, or 800 under overwrite. A record beyond the end of `names`
// uses its own folder name.
std::uint64_t estimated_output_bytes(const std::vector<ProjectRecord>& records,
                                     const std::string& output_dir, bool overwrite,
                                     const std::vector<std::string>& names) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ProjectRecord& r = records[i];
    const std::string& name = i < names.size() ? names[i] : r.dir_name;
    if (!overwrite && exists(join_path(output_dir, name))) continue;
    bytes += r.size;
  }
  return bytes;
}

// The folder may not exist yet, so this climbs to the nearest existing parent and asks there. It
// returns nothing at the root, or when a relative path runs out of parents.
std::optional<std::uint64_t> free_space(const std::string& dir) {
  fs::path at = fs_path(dir);
  for (;;) {
    std::error_code ec;
    if (fs::is_directory(at, ec)) {
      const fs::space_info info = fs::space(at, ec);
      if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
      return info.available;
    }
    if (!at.has_relative_path() || at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
}

Result<> check_output_dir(const std::string& dir) {
  std::error_code ec;
  // The messages name the folder; their causes need not name it again.
  fs::create_directories(fs_path(dir), ec);
  if (ec) {
    const Failure cause = cause_of(ec, "");
    return failure(msg::output_dir_failed(dir, cause.message), cause.detail);
  }
  if (!fs::is_directory(fs_path(dir), ec))
    return failure(msg::output_dir_failed(dir, msg::not_a_folder("")));
  const std::string probe = join_path(dir, probe_name());
  // Only a real write shows that files can be created here. The random name keeps the probe apart
  // from existing files, and a failed removal does not fail the check.
  if (auto err = write_new_file(probe, "tarnwick")) {
    const Failure cause = cause_of(err, "");
    return failure(msg::output_not_writable(dir, cause.message), cause.detail);
  }
  fs::remove(fs_path(probe), ec);
  return {};
}

Result<> check_room(const std::string& dir, std::uint64_t needed,
                    std::optional<std::uint64_t> available) {
  // Unknown free space passes, and so does an exact fit.
  if (available && needed > *available) {
    return failure(msg::output_no_space(dir, needed, *available, size_text(needed, 1),
                                        size_text(*available, 1)));
  }
  return {};
}

}  // namespace tarnwick

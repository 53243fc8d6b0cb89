// The guarded file operations, written once over the system calls of file_calls.h.
#include "platform/file_ops.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <utility>

#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/file_calls.h"
#include "platform/platform_error.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;
using calls::Handle;
using calls::Kind;
using calls::Status;

// A copy's failure at `what`: "{what}: {reason}".
CopyError failure(const std::string& what, const std::error_code& ec) {
  return {ec, what + ": " + error_text(ec)};
}

std::error_code resolve(const std::string& path, std::string& out) {
  return resolve_path(absolute_path(path), out);
}

// Opens the folder that holds `path` (resolved once) and gives the last name of `path`.
std::error_code open_parent(const std::string& path, Handle& dir, std::string& name) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  const std::string absolute = absolute_path(path);
  name = last_component(absolute);
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  std::string parent;
  if (auto ec = resolve(parent_path(absolute), parent)) return ec;
  return calls::open_resolved_folder(parent, dir);
}

// Opens a folder the user named: its path resolved once, then opened without links.
std::error_code open_named_folder(const std::string& path, Handle& dir, std::string& resolved) {
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  if (auto ec = resolve(path, resolved)) return ec;
  return calls::open_resolved_folder(resolved, dir);
}

bool gone(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Checks every folder below the open folder `dir` with `refuse`, links not followed.
std::string refused_below(const Handle& dir, const Refusal& refuse) {
  std::vector<std::string> names;
  if (calls::list_names(dir, names)) return "";
  for (const auto& name : names) {
    Status st;
    if (calls::status_at(dir, name, st) || st.kind != Kind::Folder) continue;
    Handle sub;
    if (calls::open_at(dir, name, Kind::Folder, sub)) continue;
    if (calls::status_of(sub, st)) continue;
    if (std::string why = refuse(st.id); !why.empty()) return why;
    if (std::string why = refused_below(sub, refuse); !why.empty()) return why;
  }
  return "";
}

// Removes everything inside the open folder `dir`. Each subfolder is opened from its parent
// without following links, so a folder swapped for a link meanwhile is never entered.
Removal remove_contents(const Handle& dir, const Refusal& refuse) {
  Removal r;
  std::vector<std::string> names;
  if ((r.error = calls::list_names(dir, names))) return r;
  for (const auto& name : names) {
    Status st;
    if (auto ec = calls::status_at(dir, name, st)) {
      if (gone(ec)) continue;
      r.error = ec;
      return r;
    }
    if (st.kind == Kind::Missing) continue;
    if (st.kind == Kind::Folder) {
      Handle sub;
      if (auto ec = calls::open_at(dir, name, Kind::Folder, sub)) {
        if (gone(ec)) continue;
        // Replaced by a file or a link since its status was read: that entry goes instead.
        if (ec != std::errc::too_many_symbolic_link_levels && ec != std::errc::not_a_directory) {
          r.error = ec;
          return r;
        }
      } else {
        if (refuse) {
          Status opened;
          if ((r.error = calls::status_of(sub, opened))) return r;
          if (!(r.refused = refuse(opened.id)).empty()) return r;
        }
        if ((r = remove_contents(sub, refuse))) return r;
      }
    }
    auto ec = calls::remove_at(dir, name);
    // The whole tree goes: a read-only mark that Tarnwick's own copy kept does not stop it.
    if (ec == std::errc::permission_denied && !calls::allow_removal(dir, name))
      ec = calls::remove_at(dir, name);
    if (ec && !gone(ec)) {
      r.error = ec;
      return r;
    }
  }
  return r;
}

using IdKey = std::pair<std::uint64_t, std::uint64_t>;
IdKey key_of(const FileIdentity& id) { return {id.device, id.file}; }

struct TreeCopy {
  const Handle& root;     // the source folder, opened once
  std::string root_text;  // its resolved path
  CopyResult result;
  std::vector<IdKey> open_sources;  // the source folders from the top to the current one
  std::set<IdKey> made;             // every folder this copy has made

  void fail(const std::string& source, const std::string& target, const std::string& reason) {
    result.failures.push_back({source, target, reason});
  }
  void fail(const std::string& source, const std::string& target, const std::error_code& ec) {
    fail(source, target, error_text(ec));
  }

  // Fills the new folder `out` from the open folder `in`, then gives it the metadata of `in`.
  void fill(const Handle& in, const Status& st, const Handle& out, const std::string& src,
            const std::string& dst) {
    open_sources.push_back(key_of(st.id));
    Status out_st;
    if (!calls::status_of(out, out_st)) made.insert(key_of(out_st.id));
    std::vector<std::string> names;
    if (auto ec = calls::list_names(in, names)) fail(src, dst, ec);
    for (const auto& name : names) entry(in, name, out, join_path(src, name), join_path(dst, name));
    if (auto ec = calls::copy_folder_metadata(in, out)) fail(src, dst, ec);
    open_sources.pop_back();
  }

  void entry(const Handle& dir, const std::string& name, const Handle& out_dir,
             const std::string& src, const std::string& dst) {
    Status st;
    if (auto ec = calls::status_at(dir, name, st)) return fail(src, dst, ec);
    Handle in;
    if (st.kind == Kind::Link) {
      if (!follow(src, dst, in)) return;
    } else if (st.kind == Kind::File || st.kind == Kind::Folder) {
      if (auto ec = calls::open_at(dir, name, st.kind, in)) return fail(src, dst, ec);
    } else if (st.kind == Kind::Missing) {
      return;  // gone meanwhile
    } else {
      return fail(src, dst, "不是普通文件或文件夹");
    }
    if (auto ec = calls::status_of(in, st)) return fail(src, dst, ec);
    if (st.kind == Kind::File) {
      if (auto ec = calls::copy_file_at(in, out_dir, name)) fail(src, dst, ec);
      return;
    }
    if (st.kind != Kind::Folder) return fail(src, dst, "不是普通文件或文件夹");
    if (guarded(st, src, dst)) return;
    Handle out;
    if (auto ec = calls::make_folder_at(out_dir, name, out)) return fail(src, dst, ec);
    fill(in, st, out, src, dst);
  }

  // Opens what the link `src` leads to when that lies inside the source folder; a link that
  // leads out of it is left out, one that leads nowhere is a failure.
  bool follow(const std::string& src, const std::string& dst, Handle& in) {
    std::string destination;
    if (auto ec = calls::link_destination(src, destination)) {
      fail(src, dst, ec);
      return false;
    }
    const auto names = names_below(destination, root_text);
    if (!names) {
      result.left_out.push_back(src);
      return false;
    }
    // Reached again from the opened source folder, without links: what was checked is what
    // is copied.
    if (auto ec = calls::open_below(root, *names, Kind::Other, in)) {
      fail(src, dst, ec);
      return false;
    }
    return true;
  }

  // A folder reached again through a link: its own ancestor (an endless loop) or a folder of
  // the copy (which would copy the copy into itself).
  bool guarded(const Status& st, const std::string& src, const std::string& dst) {
    const IdKey id = key_of(st.id);
    if (std::find(open_sources.begin(), open_sources.end(), id) != open_sources.end()) {
      fail(src, dst, "链接指向正在复制的上级文件夹，已跳过");
      return true;
    }
    if (made.count(id)) {
      fail(src, dst, "链接指向复制目标之内，已跳过");
      return true;
    }
    return false;
  }
};

std::uint64_t count_below(const Handle& dir) {
  std::vector<std::string> names;
  calls::list_names(dir, names);
  std::uint64_t count = 0;
  for (const auto& name : names) {
    ++count;
    Status st;
    if (calls::status_at(dir, name, st) || st.kind != Kind::Folder) continue;
    Handle sub;
    if (!calls::open_at(dir, name, Kind::Folder, sub)) count += count_below(sub);
  }
  return count;
}

// Why replace_with_copy failed: the error, and whether it came from opening the target's
// folder or from a target that is the source itself.
struct ReplaceFailure {
  std::error_code error;
  bool at_target = false;
  bool same_file = false;
};

// Copies the open file `in` over `target`: written as a new file beside it and renamed over
// it, so that whatever stands at the target (a link above all) is replaced, never written
// through.
ReplaceFailure replace_with_copy(const Handle& in, const Status& st, const std::string& target) {
  Handle dir;
  std::string name;
  if (auto ec = open_parent(target, dir, name)) return {ec, true};
  if (const auto there = file_identity(target); there && *there == st.id)
    return {std::make_error_code(std::errc::file_exists), false, true};
  std::string temp;
  for (unsigned attempt = 0;; ++attempt) {
    temp = "." + name + ".tmp-" + std::to_string(attempt);
    const auto ec = calls::copy_file_at(in, dir, temp);
    if (!ec) break;
    calls::remove_at(dir, temp);
    if (ec != std::errc::file_exists || attempt == 1000) return {ec};
  }
  if (auto ec = calls::rename_at(dir, temp, name)) {
    calls::remove_at(dir, temp);
    return {ec};
  }
  return {};
}

// A failed replace_with_copy of `shown` over `target`, with its text.
CopyError replace_failure(const ReplaceFailure& failed, const std::string& shown,
                          const std::string& target) {
  if (failed.at_target) return failure(target, failed.error);
  if (failed.same_file) return {failed.error, shown + " 与 " + target + " 是同一个文件"};
  return {failed.error, shown + " -> " + target + ": " + error_text(failed.error)};
}

}  // namespace

std::vector<FileIdentity> holder_identities(const std::string& path) {
  std::vector<FileIdentity> out;
  std::string resolved;
  if (path.empty() || resolve(path, resolved)) return out;
  for (fs::path p = fs_path(resolved);; p = p.parent_path()) {
    if (auto id = file_identity(utf8_path(p))) out.push_back(*id);
    if (p.empty() || p == p.parent_path()) break;
  }
  return out;
}

Overlap overlap_of(const std::string& target, const std::string& source) {
  std::string src, dst;
  if (resolve(source, src) || resolve(target, dst)) return Overlap::None;
  if (auto names = names_below(dst, src)) return names->empty() ? Overlap::Same : Overlap::Inside;
  if (names_below(src, dst)) return Overlap::Holds;

  const auto project = file_identity(src);
  if (!project) return Overlap::None;  // nothing there to harm
  const auto output = file_identity(dst);
  if (output && *output == *project) return Overlap::Same;
  const auto target_holders = holder_identities(parent_path(dst));
  if (std::find(target_holders.begin(), target_holders.end(), *project) != target_holders.end())
    return Overlap::Inside;
  if (output) {
    const auto source_holders = holder_identities(src);
    if (std::find(source_holders.begin(), source_holders.end(), *output) != source_holders.end())
      return Overlap::Holds;
  }
  return Overlap::None;
}

Removal remove_tree(const std::string& folder, const Refusal& refuse, bool check_first) {
  Removal r;
  Handle parent;
  std::string name;
  if ((r.error = open_parent(folder, parent, name))) return r;
  Status st;
  if ((r.error = calls::status_at(parent, name, st))) return r;
  if (st.kind == Kind::Missing) {
    r.error = std::make_error_code(std::errc::no_such_file_or_directory);
    return r;
  }
  if (st.kind == Kind::Link) {
    r.error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return r;
  }
  if (st.kind != Kind::Folder) {
    r.error = std::make_error_code(std::errc::not_a_directory);
    return r;
  }
  Handle dir;
  if ((r.error = calls::open_at(parent, name, Kind::Folder, dir))) return r;
  // The checks are made on what was opened, and the removal works through it.
  if ((r.error = calls::status_of(dir, st))) return r;
  if (refuse) {
    if (!(r.refused = refuse(st.id)).empty()) return r;
    if (check_first && !(r.refused = refused_below(dir, refuse)).empty()) return r;
  }
  if ((r = remove_contents(dir, refuse))) return r;
  dir.reset();
  r.error = calls::remove_at(parent, name);
  return r;
}

std::string refused_in_tree(const std::string& folder, const Refusal& refuse) {
  Handle parent, dir;
  std::string name;
  if (open_parent(folder, parent, name) || calls::open_at(parent, name, Kind::Folder, dir))
    return "";
  Status st;
  if (calls::status_of(dir, st)) return "";
  if (std::string why = refuse(st.id); !why.empty()) return why;
  return refused_below(dir, refuse);
}

std::error_code rename_in(const std::string& folder, const std::string& from,
                          const std::string& to) {
  Handle dir;
  std::string resolved;
  if (auto ec = open_named_folder(folder, dir, resolved)) return ec;
  return calls::rename_at(dir, from, to, false);
}

namespace {

const std::string NEW_FILE_MARK = ".tarnwick-new-";

}  // namespace

std::error_code write_new_file(const std::string& path, std::string_view bytes) {
  const std::string folder = parent_path(path);
  const std::string name = last_component(path);
  if (folder.empty() || !is_plain_name(name))
    return std::make_error_code(std::errc::invalid_argument);
  // Taken already: nothing is written (the rename below is what guards against a race).
  std::error_code probe;
  if (fs::exists(fs::symlink_status(fs_path(path), probe)))
    return std::make_error_code(std::errc::file_exists);
  static std::atomic<unsigned> counter{0};
  const std::string temp =
      "." + name + NEW_FILE_MARK +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
      std::to_string(counter++);
  if (auto ec = write_exclusive_file(join_path(folder, temp), bytes)) {
    if (ec != std::errc::file_exists) remove_file_in(folder, temp);
    return ec == std::errc::file_exists ? std::make_error_code(std::errc::io_error) : ec;
  }
  if (auto ec = rename_in(folder, temp, name)) {
    remove_file_in(folder, temp);
    return ec;
  }
  return {};
}

bool is_new_file_leftover(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + NEW_FILE_MARK;
  if (entry.size() <= prefix.size() || entry.rfind(prefix, 0) != 0) return false;
  return entry.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

std::error_code remove_file_in(const std::string& folder, const std::string& name) {
  Handle dir;
  std::string resolved;
  if (!is_plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
  if (auto ec = open_named_folder(folder, dir, resolved)) return ec;
  Status st;
  if (auto ec = calls::status_at(dir, name, st)) return ec;
  if (st.kind == Kind::Missing) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (st.kind == Kind::Folder) return std::make_error_code(std::errc::is_a_directory);
  return calls::remove_at(dir, name);
}

CopyResult copy_tree(const std::string& source, const std::string& target) {
  CopyResult refused;
  Handle in;
  std::string root_text;
  if (auto ec = open_named_folder(source, in, root_text)) {
    refused.error = failure(source, ec);
    return refused;
  }
  Status st;
  if (auto ec = calls::status_of(in, st)) {
    refused.error = failure(source, ec);
    return refused;
  }
  if (st.kind != Kind::Folder) {
    refused.error = failure(source, std::make_error_code(std::errc::not_a_directory));
    return refused;
  }

  const std::string parent = parent_path(absolute_path(target));
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(fs_path(parent), ec);
    if (ec) {
      refused.error = failure(parent, ec);
      return refused;
    }
  }
  Handle out_parent, out;
  std::string name;
  if (auto ec = open_parent(target, out_parent, name)) {
    refused.error = failure(target, ec);
    return refused;
  }
  if (auto ec = calls::make_folder_at(out_parent, name, out)) {
    refused.error = failure(target, ec);
    return refused;
  }

  TreeCopy copy{in, root_text, {}, {}, {}};
  copy.fill(in, st, out, source, target);
  return std::move(copy.result);
}

CopyError copy_file_from(const std::string& folder, const std::string& name,
                         const std::string& target) {
  Handle root;
  std::string root_text;
  if (auto ec = open_named_folder(folder, root, root_text)) return failure(folder, ec);
  const std::string shown = join_path(folder, name);
  std::string file;
  if (auto ec = resolve(join_path(root_text, name), file)) return failure(shown, ec);
  const auto names = names_below(file, root_text);
  if (!names || names->empty()) return failure(shown, PlatformError::outside_folder);
  Handle in;
  if (auto ec = calls::open_below(root, *names, Kind::File, in)) return failure(shown, ec);
  Status st;
  if (auto ec = calls::status_of(in, st)) return failure(shown, ec);
  if (st.kind != Kind::File)
    return {std::make_error_code(std::errc::invalid_argument), shown + ": 不是普通文件"};
  if (const ReplaceFailure failed = replace_with_copy(in, st, target); failed.error)
    return replace_failure(failed, shown, target);
  return {};
}

std::error_code copy_file_with_metadata(const std::string& source, const std::string& target) {
  std::string resolved;
  if (auto ec = resolve(source, resolved)) return ec;
  Handle dir, in;
  std::string name;
  if (auto ec = open_parent(resolved, dir, name)) return ec;
  if (auto ec = calls::open_at(dir, name, Kind::File, in)) return ec;
  Status st;
  if (auto ec = calls::status_of(in, st)) return ec;
  if (st.kind == Kind::Folder) return std::make_error_code(std::errc::is_a_directory);
  if (st.kind != Kind::File) return std::make_error_code(std::errc::invalid_argument);
  return replace_with_copy(in, st, target).error;
}

std::uint64_t count_entries(const std::string& folder) {
  Handle dir;
  std::string resolved;
  if (open_named_folder(folder, dir, resolved)) return 0;
  return count_below(dir);
}

}  // namespace tarnwick

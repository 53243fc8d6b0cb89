/*
 * Walks the folder that holds `path`, picks out names that start with its temporary prefix, and
 * deletes the regular files whose writer, read from the rest of the name, no longer runs.
 */
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "platform/atomic_file.h"

namespace tarnwick {

namespace {

// The process id in a temporary name "{pid}-{counter}"; 0 when the rest is not of that form.
unsigned long writer_of(const std::string& rest) {
  const size_t dash = rest.find('-');
  // "412-7" passes and gives 412; "-7", "412-" and "4-1-2" give 0, which the caller skips.
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 10) return 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return 0;
  }
  return std::stoul(rest.substr(0, dash));
}

}  // namespace

void remove_stale_temp_files(const std::string& path) {
  namespace fs = std::filesystem;
  const std::string dir = parent_path(path);
  const std::string prefix = "." + last_component(path) + ".tmp-";
  std::error_code ec;
  for (fs::directory_iterator it(fs_path(dir.empty() ? "." : dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = utf8_path(it->path().filename());
    if (name.rfind(prefix, 0) != 0) continue;
    const unsigned long pid = writer_of(name.substr(prefix.size()));
    // Kept apart from `ec`, so that a file that can't be checked or deleted doesn't end the walk.
    std::error_code file_ec;
    if (pid == 0 || process_running(pid) || !it->is_regular_file(file_ec)) continue;
    fs::remove(it->path(), file_ec);
  }
}

}  // namespace tarnwick

/*
 * Lists a folder with readdir, taking an entry's kind from the directory record and asking lstat
 * or stat just where that record leaves it open; stat_path answers for one path with a single stat
 * call.
 */
#include "platform/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/paths.h"
#include "platform/error_text.h"

namespace tarnwick {

std::error_code list_dir(const std::string& folder, std::vector<DirEntry>& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno_code(errno);
  std::error_code ec;
  for (;;) {
    // readdir returns null both at the end and on failure; only a changed errno tells them apart.
    errno = 0;
    dirent* d = readdir(dir);
    if (!d) {
      if (errno != 0) ec = errno_code(errno);
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    DirEntry e;
    e.name = name;
    unsigned char type = d->d_type;
    // Some file systems don't report the kind. lstat keeps a link visible as a link; DT_REG here
    // just means neither folder nor link.
    if (type == DT_UNKNOWN) {
      struct stat st;
      const std::string path = join_path(folder, name);
      if (lstat(path.c_str(), &st) == 0) {
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    if (type == DT_DIR) {
      e.is_dir = true;
    } else if (type == DT_LNK) {
      e.is_link = true;
      struct stat st;
      const std::string path = join_path(folder, name);
      // A dangling link fails stat and is listed as a link that is no folder.
      e.is_dir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(e));
  }
  closedir(dir);
  return ec;
}

FileStatus stat_path(const std::string& path) {
  FileStatus s;
  struct stat st;
  // c_str() would end at an embedded NUL, so "a\0b" would report on "a".
  if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.is_dir = S_ISDIR(st.st_mode);
  s.is_regular = S_ISREG(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  return s;
}

}  // namespace tarnwick

/*
 * Builds the list of folder-browser roots from this process's mount table, starting with "/". Each
 * entry is judged by its directory and file system type, and those that pass are appended in table
 * order without repeats. A table that cannot be opened leaves "/" as the whole answer.
 */
#include <mntent.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/mount_points.h"

namespace tarnwick {

namespace {

// File systems that hold a user's files; the pseudo file systems (proc, tmpfs, overlay,
// cgroup, ...) are no place to look for projects.
constexpr std::array<std::string_view, 17> DISK_TYPES = {
    "ext2",    "ext3", "ext4", "btrfs", "xfs", "vfat", "exfat", "ntfs", "ntfs3",
    "fuseblk", "f2fs", "zfs",  "jfs",   "nfs", "nfs4", "cifs",  "smb3"};

constexpr std::array<std::string_view, 7> SYSTEM_PREFIXES = {"/proc", "/sys",  "/dev",    "/run",
                                                             "/boot", "/snap", "/var/lib"};

// Whole path components must match: "/dev/shm" is under "/dev", but "/devel" is not.
bool under(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() &&
                            path.substr(0, folder.size()) == folder && path[folder.size()] == '/');
}

bool offered(std::string_view dir, std::string_view type) {
  if (dir == "/") return false;  // always first
  if (std::find(DISK_TYPES.begin(), DISK_TYPES.end(), type) == DISK_TYPES.end()) return false;
  // Has to precede the loop, whose "/run" prefix would refuse "/run/media/user/stick" too.
  if (under(dir, "/run/media")) return true;
  for (std::string_view prefix : SYSTEM_PREFIXES)
    if (under(dir, prefix)) return false;
  return true;
}

}  // namespace

std::vector<std::string> mount_points() {
  std::vector<std::string> out = {"/"};
  FILE* table = setmntent("/proc/self/mounts", "r");
  if (table == nullptr) return out;
  mntent entry{};
  char buf[4096];
  while (getmntent_r(table, &entry, buf, sizeof buf) != nullptr) {
    // Copied because the entry's strings lie in buf, which the next getmntent_r call overwrites.
    std::string dir = entry.mnt_dir;
    if (!offered(dir, entry.mnt_type)) continue;
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
  }
  endmntent(table);
  return out;
}

}  // namespace tarnwick

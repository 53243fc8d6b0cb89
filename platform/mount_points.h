// The roots a folder browser starts from besides the home folder: the drives on Windows, the
// file system root and the mounted disks elsewhere.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// Windows: the drive roots that hold a file system ("C:\", "D:\"), in drive-letter order.
// Elsewhere: "/" first, then the mount points of disk file systems (USB sticks, second disks,
// network shares), in the order the system lists them; the system's own mounts (/proc, /sys,
// /dev, /run except /run/media, /boot, /snap) are left out.
std::vector<std::string> mount_points();

}  // namespace tarnwick

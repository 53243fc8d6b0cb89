#include <windows.h>

#include "platform/mount_points.h"

namespace tarnwick {

std::vector<std::string> mount_points() {
  std::vector<std::string> out;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((drives & (1u << i)) == 0) continue;
    std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
    // An empty card reader or DVD drive has no file system to browse.
    const UINT kind = GetDriveTypeA(root.c_str());
    if (kind == DRIVE_NO_ROOT_DIR || kind == DRIVE_UNKNOWN) continue;
    if (kind == DRIVE_REMOVABLE || kind == DRIVE_CDROM) {
      DWORD serial = 0;
      if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        continue;
    }
    out.push_back(root);
  }
  return out;
}

}  // namespace tarnwick

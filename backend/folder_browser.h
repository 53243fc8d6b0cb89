// The folder browser of the pages: the folders inside one folder, the places to start from,
// and the system's own folder dialog when the desktop window is open.
//
// Only folders are listed, never files, and nothing is changed on disk.
#pragma once

#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/result.h"

namespace tarnwick {

struct FolderEntry {
  std::string name;
  std::string path;
  bool hidden = false;  // a name that starts with "."
};

struct FolderListing {
  std::string path;                  // the folder listed, absolute and normalised
  std::string parent;                // the folder above it; empty at a root
  std::vector<FolderEntry> folders;  // by name, letter case ignored
};

// Lists the folders (and links to folders) directly inside `path`. An empty path lists the home
// folder. Fails with the Chinese reason: not an absolute path, no such folder, or the system's
// own message when the folder cannot be read.
Result<FolderListing> list_folders(const std::string& path);

// The places to start from, in this order, each {"kind", "path"}: "home"; "root" for each drive
// or mount point; "steam" for each Steam library found and "workshop" for Wallpaper Engine's
// workshop folder in it when that exists. Also "home" (the home folder, for a leading "~") and
// "native" (whether the system's own folder dialog can be shown).
Json folder_places();

// The system's folder dialog over the desktop window, opening in `start`: {"path": the folder}
// or {"path": null} when the user cancelled.
Result<Json> choose_folder_natively(const std::string& start);

}  // namespace tarnwick

// File actions on the user's own folders: removing a project folder, revealing a path.
#pragma once

#include <string>

#include "backend/result.h"
#include "platform/file_ops.h"

namespace tarnwick {

// The folders that no removal may take, for remove_tree: the file-system root, the user's home
// folder, the working folder, the application folder and every folder that holds one of them,
// told by identity, so that a bind mount of one is seen too. Read once when called.
Refusal protected_folders();

// Removes one folder of a delete request. Never removes a link, the file-system root, a drive
// root, the user's home folder, the working folder, the application folder or a folder holding
// one of them.
Result<> delete_folder(const std::string& entry);

// Shows a folder, or a file in its folder, in the system's file manager.
Result<> reveal_path(const std::string& text);

}  // namespace tarnwick

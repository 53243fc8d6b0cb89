// Where a user's own files go when the program's folder is not theirs to write.
#pragma once

#include <string>

namespace tarnwick {

// True when this process may create files in `folder`. Asks the system (permissions, a
// read-only mount), never by writing.
bool folder_writable(const std::string& folder);

// The user's folder for this program's data: $XDG_DATA_HOME/tarnwick, else
// ~/.local/share/tarnwick (%LOCALAPPDATA%\Tarnwick on Windows). Empty when the system names
// no home folder. Not created here.
std::string user_data_folder();

}  // namespace tarnwick

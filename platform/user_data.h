// Where a user's own files go when the program's folder is not theirs to write.
#pragma once

#include <string>
#include <system_error>

namespace tarnwick {

// The user's home folder: $HOME, else the password database (%USERPROFILE% on Windows); empty
// when neither gives one.
std::string home_folder();

// True when this process may create files in `folder`. Asks the system (permissions, a
// read-only mount), never by writing.
bool folder_writable(const std::string& folder);

// The user's folder for this program's data, into `folder`: $XDG_DATA_HOME/tarnwick, else
// ~/.local/share/tarnwick (%LOCALAPPDATA%\Tarnwick on Windows). No such file or directory when
// the system names no home folder. Not created here.
std::error_code user_data_folder(std::string& folder);

}  // namespace tarnwick

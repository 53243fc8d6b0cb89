// The folder of the user's own data: config.json and the uploaded background images.
#pragma once

#include <string>

namespace tarnwick {

// The application folder when this process can write to it (a development build, an install
// in the user's own folder, the Windows install), unless it is the program's own folder and
// the process runs as root. Otherwise, as for a system-wide install, the
// user's data folder (user_data_folder()), created on first use. The application folder
// again when there is no usable user folder, so that saving fails as it would anyway.
std::string data_dir();

// The user's data folder whoever runs the program (the log file and the one-instance lock live
// there), created on first use; data_dir() when there is none.
std::string user_folder();

// The folder that the static route serves `relative` (a path below /static/) from: the
// uploaded backgrounds come from data_dir(), everything else from the application folder.
std::string static_root_for(const std::string& relative);

}  // namespace tarnwick

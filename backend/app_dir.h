// The application folder: templates/ and static/ are found below it.
#pragma once

#include <string>

namespace tarnwick {

// The folder that holds the executable (shipped build) or the source tree (development build).
// Defined in backend/app_dir.cpp, which each executable may compile for its own build.
std::string get_app_dir();

// The application folder of this run. It starts as get_app_dir(); the test harness points it at
// a temporary folder before the service is made.
std::string app_dir();
void set_app_dir(const std::string& dir);

}  // namespace tarnwick

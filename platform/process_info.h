// Facts about the running process that differ between operating systems.
#pragma once

#include <string>

namespace tarnwick {

// Absolute path of the running executable, as UTF-8.
std::string executable_path();

}  // namespace tarnwick

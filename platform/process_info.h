// Facts about the running process that differ between operating systems.
#pragma once

#include <string>

namespace tarnwick {

// Absolute path of the running executable, as UTF-8.
std::string executable_path();

// Makes the console show the program's UTF-8 lines as they are (Windows consoles start in the
// OEM code page). On Windows, Ctrl+C, Ctrl+Break and closing the console end the program
// quietly with status 0, as Ctrl+C does on Linux (the system's default ends it with
// STATUS_CONTROL_C_EXIT). Nothing to do elsewhere.
void prepare_console();

}  // namespace tarnwick

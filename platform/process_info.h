// Facts about the running process that differ between operating systems.
#pragma once

#include <string>

namespace tarnwick {

// Absolute path of the running executable, as UTF-8.
std::string executable_path();

// Makes the console show the program's UTF-8 lines as they are (Windows consoles start in the
// OEM code page). The windowed Windows program writes to the console it was started from, or
// to the file or pipe it was given. On Windows, Ctrl+C, Ctrl+Break and closing the console end the
// program quietly with status 0, as Ctrl+C does on Linux (the system's default ends it with
// STATUS_CONTROL_C_EXIT). Nothing to do elsewhere.
void prepare_console();

// Shows a start-up failure's line in a message box on Windows when the program was started
// without a console or an output (from Explorer or a shortcut), where the printed line would
// reach no one. Nothing to do elsewhere.
void show_startup_error(const std::string& line);

}  // namespace tarnwick

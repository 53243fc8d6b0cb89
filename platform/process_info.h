// Facts about the running process that differ between operating systems.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// Absolute path of the running executable, as UTF-8.
std::string executable_path();

// Makes the console show the program's UTF-8 lines as they are (Windows consoles start in the
// OEM code page). The windowed Windows program writes to the console it was started from, or
// to the file or pipe it was given. On Windows, Ctrl+C, Ctrl+Break and closing the console end the
// program quietly with status 0, as Ctrl+C does on Linux (the system's default ends it with
// STATUS_CONTROL_C_EXIT). Nothing to do elsewhere.
void prepare_console();

// Makes the allocator give large blocks (1 MB and more: scan answers, copy buffers) their own
// pages, returned to the system when freed. glibc otherwise raises that bound to the largest
// block freed so far, after which such blocks stay in the heaps of the threads that used them
// and the service's memory grows by the largest answers it has given. Windows' heap already
// does this.
void keep_large_blocks_apart();

// False on Windows when the program was started without a console or an output (from Explorer
// or a shortcut), where a printed line reaches no one. True elsewhere.
bool console_output_seen();

// The program's arguments as UTF-8, its own name first (on Windows read from the wide command
// line, as the narrow argv holds the ANSI code page's form).
std::vector<std::string> program_arguments(int argc, char** argv);

// Whether the user's language is Chinese: the locale's (LC_ALL, LC_MESSAGES, LANG) on POSIX,
// the user's display language on Windows.
bool system_language_chinese();

// True when the process runs as the superuser (root) on POSIX; false on Windows.
bool running_as_superuser();

// This process's id.
unsigned long current_process_id();

// Windows: lets the process `pid` bring a window to the front, which the system allows only
// to the program the user just started. Nothing to do elsewhere.
void allow_foreground_for(unsigned long pid);

}  // namespace tarnwick

// The program's command line: the options it knows, read in one place.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct CommandLine {
  bool help = false;     // --help: the usage text, then exit 0
  bool version = false;  // --version: the version line, then exit 0
  bool desktop = false;  // the window is shown (the mode this build starts in, or asked for)
  int port = 0;          // --port N; 0: the first free port from DEFAULT_PORT
  // Arguments that are no option of the program's, in their order; each gets a note.
  std::vector<std::string> ignored;
  // --port without a valid number after it.
  bool bad_port = false;
};

// Reads the arguments after the program's name. The shipped build starts in desktop mode, the
// development build in web mode unless an argument is exactly "--gui" or "--desktop"; "--web"
// asks for web mode in both. Anything else is kept in `ignored`, never an error, so that an
// argument meant for a later version, or passed by a launcher, does not stop the program.
CommandLine parse_command_line(const std::vector<std::string>& args, bool shipped);

// Prints the usage text of --help on stdout: Chinese when `chinese`, else English.
void print_help(bool chinese);

// The one-line note on stderr for an ignored argument.
void print_ignored_argument(const std::string& arg);

}  // namespace tarnwick

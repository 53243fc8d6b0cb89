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
  // A known option given wrongly (--port without a valid number): the Chinese message.
  std::string error;
};

// Reads the arguments after the program's name. The shipped build starts in desktop mode, the
// development build in web mode unless an argument is exactly "--gui" or "--desktop"; "--web"
// asks for web mode in both. Anything else is kept in `ignored`, never an error, so that an
// argument meant for a later version, or passed by a launcher, does not stop the program.
CommandLine parse_command_line(const std::vector<std::string>& args, bool shipped);

// The usage text of --help (Chinese when `chinese`, else English), ending with a line break.
std::string help_text(bool chinese);

// The line of --version, ending with a line break.
std::string version_text();

// The one-line note on stderr for an ignored argument.
std::string ignored_argument_note(const std::string& arg);

}  // namespace tarnwick

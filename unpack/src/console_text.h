// Where the program's text output goes. The program writes UTF-8; on Windows a console is
// given the text as UTF-16 and a pipe or file gets it in the ANSI code page, which is what a
// program that runs this one as RePKG reads there; Tarnwick's service, which says so in the
// environment, gets UTF-8 after a byte order mark.
#pragma once

namespace unpack {

// Sets std::cout and std::cerr up for the system's text convention; call once, first thing.
void use_console_text();

}  // namespace unpack

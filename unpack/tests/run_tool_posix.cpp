// Runs the tool through the shell, its output into files.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/test_util.h"

namespace testutil {

namespace {
std::string quote(const std::string& s) {
  std::string q = "'";
  // A quote inside the text closes the string, adds an escaped quote and reopens it: a'b becomes
  // 'a'\''b'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

std::string shown(const std::string& utf8) { return utf8; }
std::string ansi(const std::string& utf8) { return utf8; }

ToolRun run_tool(const std::vector<std::string>& args) {
  // Holds the captured output, which must be read before this folder goes out of scope.
  TempDir io;
  std::string cmd = quote(UNPACK_TOOL);
  for (const auto& a : args) cmd += " " + quote(a);
  // Empty input keeps the tool from waiting on the terminal.
  cmd += " >" + quote((io / "out").string()) + " 2>" + quote((io / "err").string()) + " </dev/null";
  int rc = std::system(cmd.c_str());
  ToolRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  r.raw_out = r.out;
  r.raw_err = r.err;
  return r;
}

}  // namespace testutil

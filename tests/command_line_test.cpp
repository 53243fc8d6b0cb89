// The command line: the options each build knows, and what it does with everything else.
#include "backend/command_line.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

// Every row must also leave bad_port, help and version unset, so a row that ought to set one of
// them belongs in the tests below.
TEST(CommandLine, ModesAndOptionsInBothBuilds) {
  struct Case {
    std::vector<std::string> args;
    bool shipped;
    bool desktop;
    int port;
    std::vector<std::string> ignored;
  };
  // With no mode option the build decides: an empty list gives desktop false for shipped false and
  // true for shipped true. "--port=6000" ends up in ignored and leaves the port 0, because the
  // number must be an argument of its own. Of two --port options the last one counts, so 1 and
  // then 2 gives 2.
  const Case cases[] = {
      {{}, false, false, 0, {}},
      {{}, true, true, 0, {}},
      {{"--web"}, true, false, 0, {}},
      {{"--web"}, false, false, 0, {}},
      {{"--desktop"}, false, true, 0, {}},
      {{"--gui"}, false, true, 0, {}},
      {{"--gui"}, true, true, 0, {}},
      // Other arguments are ignored, wherever they stand.
      {{"--verbose", "--desktop"}, false, true, 0, {"--verbose"}},
      {{"--GUI"}, false, false, 0, {"--GUI"}},
      {{"--gui=1"}, false, false, 0, {"--gui=1"}},
      {{"--verbose", "--port=6000", "web"}, true, true, 0, {"--verbose", "--port=6000", "web"}},
      // --web wins over --desktop, in either order.
      {{"--desktop", "--web"}, false, false, 0, {}},
      {{"--web", "--gui"}, true, false, 0, {}},
      {{"--port", "5007"}, true, true, 5007, {}},
      {{"--web", "--port", "65535", "x"}, false, false, 65535, {"x"}},
      {{"--port", "1", "--port", "2"}, false, false, 2, {}},
      // A file name or URL a desktop launcher may pass is no option.
      {{"/home/用户/壁纸"}, true, true, 0, {"/home/用户/壁纸"}},
  };
  for (const auto& c : cases) {
    // The joined arguments only label a failure, since the rows have no names.
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    const CommandLine line = parse_command_line(c.args, c.shipped);
    EXPECT_EQ(line.desktop, c.desktop) << name << (c.shipped ? "(shipped)" : "(dev)");
    EXPECT_EQ(line.port, c.port) << name;
    EXPECT_EQ(line.ignored, c.ignored) << name;
    EXPECT_FALSE(line.bad_port) << name;
    EXPECT_FALSE(line.help || line.version) << name;
  }
}

// A bad port does not hide the request: "--port x --version" still sets version, although the x is
// no number.
TEST(CommandLine, HelpAndVersionWhateverElseIsGiven) {
  for (bool shipped : {false, true}) {
    EXPECT_TRUE(parse_command_line({"--help"}, shipped).help);
    EXPECT_TRUE(parse_command_line({"--web", "--help", "--bogus"}, shipped).help);
    EXPECT_TRUE(parse_command_line({"--version"}, shipped).version);
    EXPECT_TRUE(parse_command_line({"--port", "x", "--version"}, shipped).version);
  }
  for (bool chinese : {false, true}) {
    ::testing::internal::CaptureStdout();
    print_help(chinese);
    // This ends the capture as well as returning its text. GoogleTest allows one capture of stdout
    // at a time, so the next round could not start its own without it.
    const std::string text = ::testing::internal::GetCapturedStdout();
    for (const char* option : {"--help", "--version", "--web", "--port N", "--desktop", "--gui"})
      EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(CommandLine, PortWithoutAValidNumberIsAnError) {
  // The first element spells out its type because the compiler cannot deduce one from nested
  // braces alone. 65536 is one above the highest port that the first test accepts. "+80", " 80"
  // and "50x" show that the whole argument must be digits, with no sign, space or tail.
  for (const std::vector<std::string> args : {std::vector<std::string>{"--port"},
                                              {"--port", "0"},
                                              {"--port", "65536"},
                                              {"--port", "-1"},
                                              {"--port", "50x"},
                                              {"--port", ""},
                                              {"--port", "+80"},
                                              {"--port", "--web"},
                                              {"--port", " 80"},
                                              {"--port", "999999999999"}}) {
    const CommandLine line = parse_command_line(args, true);
    // With "--port" alone there is no args[1] to print.
    EXPECT_TRUE(line.bad_port) << (args.size() > 1 ? args[1] : "(none)");
    // A refused number leaves the same 0 as no --port at all, so only bad_port tells the two
    // apart.
    EXPECT_EQ(line.port, 0);
  }
}

}  // namespace
}  // namespace tarnwick::testing

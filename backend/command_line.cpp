/*
 * Turns the program's arguments into a CommandLine and prints the usage text and the note for an
 * ignored argument. Parsing goes once from left to right and only records what it finds: it prints
 * nothing and does not exit, so the caller acts on help, version, bad_port and the ignored list.
 * The functions share no state, and the build's kind comes in as a parameter.
 */
#include "backend/command_line.h"

#include <charconv>
#include <cstdio>

namespace tarnwick {

namespace {

// A port number written in plain decimal digits, 1 to 65535; 0 otherwise.
int port_number(const std::string& text) {
  // Five digits hold 65535 and cannot overflow the int; "00080" still reads as 80, while "000080"
  // is refused for its length.
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "80a" parses as 80 and is refused
  // only because the end was not reached.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value >= 1 && value <= 65535 ? value : 0;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, bool shipped) {
  CommandLine line;
  // Kept apart until the loop ends, so that "--web --gui" and "--gui --web" give the same mode.
  bool asked_desktop = false;
  bool asked_web = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--web") {
      asked_web = true;
    } else if (arg == "--gui" || arg == "--desktop") {
      asked_desktop = true;
    } else if (arg == "--port") {
      const int port = i + 1 < args.size() ? port_number(args[i + 1]) : 0;
      if (port == 0) {
        line.bad_port = true;
        // The refused value is consumed too: "--port abc" sets bad_port and leaves "abc" out of
        // the ignored list.
        if (i + 1 < args.size()) ++i;
      } else {
        line.port = port;
        ++i;
      }
    } else {
      line.ignored.push_back(arg);
    }
  }
  // --web wins: it is the way to run without a window in either build.
  line.desktop = !asked_web && (shipped || asked_desktop);
  return line;
}

// Both texts spell out the options, the first port and the exit statuses by hand, so a change to
// one of these belongs in both.
void print_help(bool chinese) {
  if (chinese) {
    std::fputs(
        "用法: tarnwick [选项]\n"
        "\n"
        "Tarnwick 查找 Wallpaper Engine 项目并将其提取到输出文件夹。它在 127.0.0.1 上\n"
        "运行一个 HTTP 服务，并在自己的窗口中显示其页面。\n"
        "\n"
        "选项:\n"
        "  --help       显示此帮助并退出\n"
        "  --version    显示版本号并退出\n"
        "  --web        不打开窗口（Web 模式），只打印服务地址\n"
        "  --port N     使用端口 N（默认: 从 5000 起第一个空闲端口）\n"
        "  --desktop, --gui\n"
        "               打开窗口（开发版本默认为 Web 模式）\n"
        "\n"
        "其他参数会被忽略，并在标准错误输出上给出一行提示。每个用户只运行一个\n"
        "Tarnwick: 再次启动时会把已运行的窗口调到前面（或打开它的新页面），\n"
        "在 Web 模式下打印它的地址，然后以状态 0 退出。\n"
        "\n"
        "退出状态: 0 正常，1 启动失败，2 选项有误。\n",
        stdout);
    return;
  }
  std::fputs(
      "Usage: tarnwick [OPTION]...\n"
      "\n"
      "Tarnwick finds Wallpaper Engine projects and extracts them into an output folder. It\n"
      "runs an HTTP service on 127.0.0.1 and shows its pages in a window of its own.\n"
      "\n"
      "Options:\n"
      "  --help       show this help and exit\n"
      "  --version    show the version and exit\n"
      "  --web        open no window (web mode); print the service's address\n"
      "  --port N     use port N (default: the first free port from 5000)\n"
      "  --desktop, --gui\n"
      "               open the window (the development build starts in web mode)\n"
      "\n"
      "Other arguments are ignored, with a one-line note on standard error. Tarnwick runs\n"
      "once per user: a second start brings the running window to the front (or opens a new\n"
      "page of it), in web mode prints its address, and exits with status 0.\n"
      "\n"
      "Exit status: 0 normally, 1 when start-up fails, 2 for a wrong option.\n",
      stdout);
}

void print_ignored_argument(const std::string& arg) {
  // The argument is passed as data, not as the format, so a percent sign in it prints as itself.
  std::fprintf(stderr, "忽略未知参数: %s\n", arg.c_str());
}

}  // namespace tarnwick

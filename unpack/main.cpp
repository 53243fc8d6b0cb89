// tarnwick-unpack: extracts Wallpaper Engine scene packages with the command line of
// RePKG, so it can stand in its place.
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "src/console_text.h"
#include "src/extract.h"
#include "src/writer.h"
#include "tarnwick_version.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

const char* kUsage =
    "用法 (usage):\n"
    "  tarnwick-unpack extract [-t] [-c] [--overwrite] [-o OUTPUT] INPUT\n"
    "      解包 INPUT (.pkg、含 .pkg 的文件夹或单个 .tex) 到 OUTPUT (默认 ./output)\n"
    "      -t, --tex          把纹理转换为图像 (PNG/GIF/MP4/原嵌入图像)，.tex 保留\n"
    "      -c, --copyproject  复制包所在文件夹的 project.json 和预览图\n"
    "      --overwrite        覆盖已存在的文件\n"
    "      -j N               纹理转换线程数 (默认每个核心一个)\n"
    "  tarnwick-unpack info [--json] INPUT\n"
    "      列出包的条目和每个纹理的格式，以及 -t 能否转换\n"
    "      --json             以一个 JSON 对象输出同样的内容\n"
    "  tarnwick-unpack pack -o OUTPUT.pkg FOLDER\n"
    "      把文件夹打包成 PKG\n"
    "  tarnwick-unpack --help | -h | help\n"
    "      显示本说明\n"
    "  tarnwick-unpack --version\n"
    "      显示版本号\n";

int usage_error(const std::string& msg) {
  std::cerr << "错误: " << msg << '\n' << kUsage;
  return 2;
}

// Converter threads a -j value may ask for; 0 keeps the default of one per core.
constexpr unsigned kMaxThreads = 256;

// The thread count of -j N: a whole number from 0 to kMaxThreads, nothing else
// (no sign, no blanks, no text after it).
std::optional<unsigned> thread_count(const std::string& text) {
  unsigned n = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end || n > kMaxThreads) return std::nullopt;
  return n;
}

// The arguments as UTF-8 text (on Windows from the wide command line, since the
// narrow one is in the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; w && i < n; ++i) {
    int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), len, nullptr, nullptr);
    out.push_back(std::move(s));
  }
  if (w) LocalFree(w);
  return out;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

// What the command line asks for.
struct CommandLine {
  std::string verb;
  unpack::ExtractOptions opts;
  std::string output;
  bool output_given = false;
  bool json = false;  // info --json
  std::vector<std::string> positional;
};

// Grouped short switches such as -tc; false when a letter is not one of them.
bool apply_short_switches(const std::string& a, unpack::ExtractOptions& opts) {
  bool ok = a[1] != '-';
  for (size_t k = 1; ok && k < a.size(); ++k) {
    if (a[k] == 't')
      opts.convert_tex = true;
    else if (a[k] == 'c')
      opts.copy_project = true;
    else
      ok = false;
  }
  return ok;
}

// Reads the options and inputs after the verb into cmd. Returns the usage error's
// message, or nullopt.
std::optional<std::string> parse_options(const std::vector<std::string>& args, CommandLine& cmd) {
  unpack::ExtractOptions& opts = cmd.opts;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output") {
      if (++i >= args.size()) return a + " 需要一个文件夹";
      cmd.output = args[i];
      cmd.output_given = true;
    } else if (a.rfind("--output=", 0) == 0) {
      cmd.output = a.substr(9);
      cmd.output_given = true;
    } else if (a == "-t" || a == "--tex") {
      opts.convert_tex = true;
    } else if (a == "-c" || a == "--copyproject") {
      opts.copy_project = true;
    } else if (a == "--overwrite") {
      opts.overwrite = true;
    } else if (a == "-j") {
      if (++i >= args.size()) return "-j 需要一个数字";
      auto n = thread_count(args[i]);
      if (!n)
        return "-j 需要 0 到 " + std::to_string(kMaxThreads) +
               " 之间的整数 (0 表示每个核心一个): " + args[i];
      opts.threads = *n;
    } else if (a == "--json" && cmd.verb == "info") {
      cmd.json = true;
    } else if (a == "--") {
      cmd.positional.insert(cmd.positional.end(), args.begin() + static_cast<long>(i) + 1,
                            args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      if (!apply_short_switches(a, opts)) return "未知选项 " + a;
    } else {
      cmd.positional.push_back(a);
    }
  }
  return std::nullopt;
}

int run_extract_command(const CommandLine& cmd) {
  if (cmd.positional.size() != 1) return usage_error("extract 需要且只需要一个输入");
  // Like RePKG: ./output by default, the current folder for an empty -o.
  std::string output = cmd.output_given ? cmd.output : "output";
  if (output.empty()) output = ".";
  return unpack::run_extract(unpack::u8path(cmd.positional[0]), unpack::u8path(output), cmd.opts,
                             std::cout, std::cerr);
}

int run_info_command(const CommandLine& cmd) {
  if (cmd.positional.size() != 1) return usage_error("info 需要且只需要一个输入");
  return unpack::run_info(unpack::u8path(cmd.positional[0]), std::cout, std::cerr, cmd.json);
}

int run_pack_command(const CommandLine& cmd) {
  if (cmd.positional.size() != 1 || cmd.output.empty())
    return usage_error("pack 需要 -o OUTPUT.pkg 和一个文件夹");
  size_t n = unpack::pack_folder(unpack::u8path(cmd.positional[0]), unpack::u8path(cmd.output));
  std::cout << "Writing（已打包）: " << cmd.output << ", " << n << " 个条目\n";
  return 0;
}

// Runs the verb; an error that ends it is reported with status 1.
int run_command(const CommandLine& cmd) {
  try {
    if (cmd.verb == "extract") return run_extract_command(cmd);
    if (cmd.verb == "info") return run_info_command(cmd);
    if (cmd.verb == "pack") return run_pack_command(cmd);
  } catch (const std::exception& e) {
    std::cerr << "错误: " << e.what() << '\n';
    return 1;
  }
  return usage_error("未知命令 " + cmd.verb);
}

// Picture buffers go straight to the OS and back: otherwise every converter
// thread's heap keeps the largest pictures it has seen, and peak memory grows with
// the thread count instead of with the textures in work.
void return_large_buffers_to_the_system() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  return_large_buffers_to_the_system();
  std::ios::sync_with_stdio(false);
  unpack::use_console_text();
  std::vector<std::string> args = arguments(argc, argv);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "tarnwick-unpack " << TARNWICK_VERSION << '\n';
    return 0;
  }
  CommandLine cmd;
  cmd.verb = args[0];
  if (auto error = parse_options(args, cmd)) return usage_error(*error);
  return run_command(cmd);
}

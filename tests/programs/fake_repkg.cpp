// fake-repkg: a stand-in for RePKG with its command line, for the tests.
//
//   fake-repkg extract [-t] [-c] [--overwrite] -o OUT PKG
//
// By default it creates OUT, writes OUT/scene.json and OUT/materials/x.png (x.tex without -t),
// with -c copies project.json and preview.jpg from the package's folder, prints one
// "Extracting ..." line per file and ends with "Extraction complete" and exit status 0. Existing
// files are kept unless --overwrite is given.
//
// What a test wants instead is read from a JSON file: the one named by FAKE_REPKG_BEHAVIOUR, else
// "fake-repkg.json" beside the package. Members (all optional):
//   "sleep_ms"          wait this long before anything else
//   "wait_for"          then wait (up to 30 s) until this file exists: a test's handshake
//   "stdout", "stderr"  text printed instead of the default lines (stdout) / in addition (stderr)
//   "stdout_hex", "stderr_hex"  the same as raw bytes, hexadecimal
//   "flood_stdout", "flood_stderr"  this many more bytes of "x" lines, written alternately
//   "exit"              the exit status (default 0)
//   "write_files"       false: write no files
//   "report_signals"    print "sigpipe=default|ignored mask=empty|blocked" first
//   "report_fds"        print "fds=" and the open descriptors above 2, comma-separated
//   "close_and_sleep_ms"  close both streams, then wait this long before exiting
//   "record"            append the argument list (a JSON array, one line) to this file
//   "pid_file"          write this program's process ID to this file first
//   "leave_holder_ms"   after printing, start a child of its own that keeps both output streams
//                       open for this long, then go on; "holder_pid_file" gets its process ID
//   "escape"            start a child that tries to leave the tool's reach (POSIX: a session of
//                       its own; Windows: breakaway from the job, "breakaway=refused" printed
//                       when that is refused) and writes a file "escaped-N" into OUT every
//                       50 ms until killed; "escape_pid_file" gets its process ID
//   "hang"              true: then wait until killed
//   "crash"             true: then end as a crash does, by SIGSEGV (on Windows with the status
//                       0xC0000005 of an access violation)
// A file "fake-repkg.sleep" beside the package (or FAKE_REPKG_SLEEP_MS) holds a number of
// milliseconds to wait first; FAKE_REPKG_RECORD names a record file as "record" does.
#ifdef _WIN32
// Windows: arguments and paths as UTF-8 from the wide command line, streams in binary mode.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

#ifdef _WIN32
fs::path P(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
int write_fd(int fd, const char* p, size_t n) { return ::_write(fd, p, static_cast<unsigned>(n)); }
#else
fs::path P(const std::string& path) { return fs::path(path); }
ssize_t write_fd(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
#endif

void write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    auto n = write_fd(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long current_pid() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(P(path), std::ios::binary | std::ios::trunc) << text;
}

// Starts a child that inherits both output streams and holds them for `ms`; returns its ID.
long leave_holder(long ms) {
#ifdef _WIN32
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" hold " + std::to_wstring(ms);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  pid_t pid = ::fork();
  if (pid == 0) {
    sleep_ms(ms);
    ::_exit(0);
  }
  return static_cast<long>(pid);
#endif
}

// The escaping child: a new file in `out_dir` every 50 ms until it is killed.
[[noreturn]] void keep_writing(const std::string& out_dir) {
  for (long i = 0;; ++i) {
    write_text((P(out_dir) / ("escaped-" + std::to_string(i))).string(), "x");
    sleep_ms(50);
  }
}

long escape(const std::string& out_dir) {
#ifdef _WIN32
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring line =
      L"\"" + std::wstring(self, n) + L"\" escape \"" + tarnwick::win::widen(out_dir) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &si, &pi)) {
    write_all(1, "breakaway=refused\n");
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
      return -1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  int pid_pipe[2];
  if (::pipe(pid_pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // A session of its own, then a grandchild: neither the tool's group nor its child.
    ::setsid();
    pid_t inner = ::fork();
    if (inner != 0) {
      long id = inner;
      (void)!::write(pid_pipe[1], &id, sizeof id);
      ::_exit(0);
    }
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    keep_writing(out_dir);
  }
  ::close(pid_pipe[1]);
  long id = -1;
  (void)!::read(pid_pipe[0], &id, sizeof id);
  ::close(pid_pipe[0]);
  ::waitpid(pid, nullptr, 0);
  return id;
#endif
}

[[noreturn]] void crash() {
#ifdef _WIN32
  TerminateProcess(GetCurrentProcess(), 0xC0000005);
  for (;;) sleep_ms(1000);
#else
  struct rlimit none {
    0, 0
  };
  ::setrlimit(RLIMIT_CORE, &none);  // no core file in the test's folder
  ::signal(SIGSEGV, SIG_DFL);
  ::raise(SIGSEGV);
  ::_exit(99);
#endif
}

int usage() {
  write_all(2, "usage: fake-repkg extract [-t] [-c] [--overwrite] -o OUT PKG\n");
  return 2;
}

// The command line: fake-repkg extract [-t] [-c] [--overwrite] -o OUT PKG.
struct Request {
  bool convert = false;
  bool copy_project = false;
  bool overwrite = false;
  std::string out_dir;
  std::string pkg;
};

std::optional<Request> parse_request(const std::vector<std::string>& args) {
  Request r;
  if (args.size() < 2 || args[1] != "extract") return std::nullopt;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "-t")
      r.convert = true;
    else if (args[i] == "-c")
      r.copy_project = true;
    else if (args[i] == "--overwrite")
      r.overwrite = true;
    else if (args[i] == "-o" && i + 1 < args.size())
      r.out_dir = args[++i];
    else if (r.pkg.empty() && i + 1 == args.size())
      r.pkg = args[i];
    else
      return std::nullopt;
  }
  if (r.out_dir.empty() || r.pkg.empty()) return std::nullopt;
  return r;
}

// What the test wants: the file FAKE_REPKG_BEHAVIOUR names, else fake-repkg.json beside the
// package.
json read_behaviour(const fs::path& pkg_dir) {
  const char* behaviour_file = std::getenv("FAKE_REPKG_BEHAVIOUR");
  fs::path behaviour_path = behaviour_file ? P(behaviour_file) : pkg_dir / "fake-repkg.json";
  std::error_code ec;
  if (fs::is_regular_file(behaviour_path, ec)) return json::parse(read_text(behaviour_path));
  return json::object();
}

void record_arguments(const json& behaviour, const std::vector<std::string>& args) {
  std::string record = behaviour.value("record", std::string());
  if (record.empty() && std::getenv("FAKE_REPKG_RECORD")) record = std::getenv("FAKE_REPKG_RECORD");
  if (!record.empty()) {
    std::ofstream rec(P(record), std::ios::app | std::ios::binary);
    rec << json(args).dump() << "\n";
  }
}

// The wait before anything else: sleep_ms, fake-repkg.sleep or FAKE_REPKG_SLEEP_MS, then wait_for.
void wait_first(const json& behaviour, const fs::path& pkg_dir) {
  std::error_code ec;
  long sleep = behaviour.value("sleep_ms", 0L);
  if (fs::is_regular_file(pkg_dir / "fake-repkg.sleep", ec))
    sleep = std::atol(read_text(pkg_dir / "fake-repkg.sleep").c_str());
  if (const char* env = std::getenv("FAKE_REPKG_SLEEP_MS")) sleep = std::atol(env);
  sleep_ms(sleep);
  if (behaviour.contains("wait_for")) {
    const fs::path gate = P(behaviour["wait_for"].get<std::string>());
    for (int i = 0; i < 6000 && !fs::exists(gate, ec); ++i) sleep_ms(5);
  }
}

// report_signals and report_fds: what this process was started with.
void report_start_state(const json& behaviour) {
#ifndef _WIN32
  if (behaviour.value("report_signals", false)) {
    struct sigaction sa {};
    sigaction(SIGPIPE, nullptr, &sa);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    bool blocked = false;
    for (int s = 1; s < 32; ++s) blocked = blocked || sigismember(&mask, s) == 1;
    write_all(1, std::string("sigpipe=") + (sa.sa_handler == SIG_IGN ? "ignored" : "default") +
                     " mask=" + (blocked ? "blocked" : "empty") + "\n");
  }

  if (behaviour.value("report_fds", false)) {
    std::string fds;
    for (int fd = 3; fd < 1024; ++fd)
      if (::fcntl(fd, F_GETFD) != -1) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
    write_all(1, "fds=" + fds + "\n");
  }
#else
  (void)behaviour;
#endif
}

// Writes the default files (existing ones kept without --overwrite) and returns the lines
// that tell of them.
std::string write_default_files(const Request& r, const fs::path& pkg_dir) {
  std::error_code ec;
  std::string out_text;
  std::vector<std::pair<std::string, std::string>> files = {
      {"scene.json", json{{"fake", true}, {"package", P(r.pkg).filename().string()}}.dump()},
      {r.convert ? "materials/x.png" : "materials/x.tex",
       r.convert ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("TEXV0005")},
  };
  if (r.copy_project) {
    for (const char* name : {"project.json", "preview.jpg"})
      if (fs::is_regular_file(pkg_dir / name, ec))
        files.push_back({name, read_text(pkg_dir / name)});
  }
  for (const auto& [name, bytes] : files) {
    fs::path target = P(r.out_dir) / name;
    fs::create_directories(target.parent_path(), ec);
    if (fs::exists(target, ec) && !r.overwrite) {
      out_text += "Skipping " + name + " (exists)\n";
      continue;
    }
    std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
    out_text += (name == "project.json" || name == "preview.jpg" ? "Copying " : "Extracting ") +
                name + "\n";
  }
  out_text += "Extraction complete\n";
  return out_text;
}

// Prints the output, the test's text instead of the default lines when it gives one.
void print_output(const json& behaviour, std::string out_text) {
  if (behaviour.contains("stdout")) out_text = behaviour["stdout"].get<std::string>();
  if (behaviour.contains("stdout_hex")) out_text = from_hex(behaviour["stdout_hex"]);
  std::string err_text = behaviour.value("stderr", std::string());
  if (behaviour.contains("stderr_hex")) err_text = from_hex(behaviour["stderr_hex"]);
  write_all(1, out_text);
  write_all(2, err_text);
}

// Writes to both streams in turn, so that a reader that waits on one of them alone blocks us.
void flood_streams(const json& behaviour) {
  long long flood_out = behaviour.value("flood_stdout", 0LL);
  long long flood_err = behaviour.value("flood_stderr", 0LL);
  const std::string chunk = std::string(4095, 'x') + "\n";
  while (flood_out > 0 || flood_err > 0) {
    if (flood_out > 0) {
      write_all(1, chunk.substr(0, static_cast<size_t>(std::min<long long>(flood_out, 4096))));
      flood_out -= 4096;
    }
    if (flood_err > 0) {
      write_all(2, chunk.substr(0, static_cast<size_t>(std::min<long long>(flood_err, 4096))));
      flood_err -= 4096;
    }
  }
}

// How the test wants the end: a holder of the streams left behind, a hang, a crash, closed
// streams; then the exit status.
int finish(const json& behaviour, const Request& request) {
  if (behaviour.value("escape", false)) {
    long escaped = escape(request.out_dir);
    if (behaviour.contains("escape_pid_file"))
      write_text(behaviour["escape_pid_file"].get<std::string>(), std::to_string(escaped));
  }
  if (behaviour.contains("leave_holder_ms")) {
    long holder = leave_holder(behaviour["leave_holder_ms"].get<long>());
    if (behaviour.contains("holder_pid_file"))
      write_text(behaviour["holder_pid_file"].get<std::string>(), std::to_string(holder));
  }
  if (behaviour.value("hang", false))
    for (;;) sleep_ms(1000);
  if (behaviour.value("crash", false)) crash();

  if (behaviour.contains("close_and_sleep_ms")) {
#ifdef _WIN32
    ::_close(1);
    ::_close(2);
#else
    ::close(1);
    ::close(2);
#endif
    sleep_ms(behaviour["close_and_sleep_ms"].get<long>());
  }
  return behaviour.value("exit", 0);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  // The child that escape starts (on Windows, where it cannot be forked).
  if (args.size() == 3 && args[1] == "escape") keep_writing(args[2]);
  // The child that leave_holder starts.
  if (args.size() == 3 && args[1] == "hold") {
    sleep_ms(std::atol(args[2].c_str()));
    return 0;
  }
  std::optional<Request> request = parse_request(args);
  if (!request) return usage();

  const fs::path pkg_dir = P(request->pkg).parent_path();
  const json behaviour = read_behaviour(pkg_dir);
  record_arguments(behaviour, args);
  if (behaviour.contains("pid_file"))
    write_text(behaviour["pid_file"].get<std::string>(), std::to_string(current_pid()));
  wait_first(behaviour, pkg_dir);
  report_start_state(behaviour);

  std::error_code ec;
  if (!fs::exists(P(request->pkg), ec)) {
    write_all(2, "Error: input not found: " + request->pkg + "\n");
    return 1;
  }
  std::string out_text;
  if (behaviour.value("write_files", true)) out_text = write_default_files(*request, pkg_dir);
  print_output(behaviour, out_text);
  flood_streams(behaviour);
  return finish(behaviour, *request);
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  return run(tarnwick::win::utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif

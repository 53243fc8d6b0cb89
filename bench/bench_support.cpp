/*
 * Runs and measures child processes on Linux with fork, exec and /proc. run_command waits for its
 * child and takes the CPU time from the kernel's account of it, and run_shell goes through it.
 * start_service returns while its child still runs, so the caller samples it with process_cpu and
 * has to stop and reap it by the returned pid.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::bench {

namespace {

double cpu_of(const rusage& u) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void read_options(int argc, char** argv, const std::map<std::string, OptionValue>& with_value,
                  const std::map<std::string, bool*>& flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (auto flag = flags.find(a); flag != flags.end()) {
      *flag->second = true;
    } else if (auto option = with_value.find(a); option != with_value.end()) {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      // Moving i on consumes the value, so it is never looked up as an option itself, even when it
      // begins with dashes.
      option->second(argv[++i]);
    } else {
      throw std::runtime_error("unknown option " + a);
    }
  }
}

std::string beside_this_program(const std::string& name) {
  // The link names the running binary itself, so the search does not depend on the working folder
  // or on how the program was called.
  const fs::path self = fs::read_symlink("/proc/self/exe").parent_path();
  for (const fs::path& p : {self / name, self.parent_path() / name})
    if (fs::exists(p)) return fs::absolute(p).string();
  return "";
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

Usage run_command(const std::vector<std::string>& args, const std::string& what) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, so their text is not written twice, and 127 makes the parent throw.
    _exit(127);
  }
  int status = 0;
  rusage u{};
  // wait4 reports the usage of this one child, whereas getrusage for children would add up those
  // of earlier runs too.
  wait4(pid, &status, 0, &u);
  Usage r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = cpu_of(u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + (what.empty() ? args[0] : what));
  return r;
}

Usage run_shell(const std::string& command) {
  return run_command({"/bin/sh", "-c", command}, command);
}

Service start_service(const std::string& serve, const fs::path& app, const fs::path& err_file) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  Service s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    if (!err_file.empty()) {
      int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
    }
    close(out[0]);
    close(out[1]);
    execl(serve.c_str(), serve.c_str(), "--app-dir", app.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's write end closed, a child that dies before its start line ends the read loop
  // below instead of leaving it waiting.
  close(out[1]);
  std::string line;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  const std::string marker = "http://127.0.0.1:";
  const size_t at = line.find(marker);
  if (at == std::string::npos) {
    close(out[0]);
    throw std::runtime_error("service did not start: " + line);
  }
  s.port = std::stoi(line.substr(at + marker.size()));
  // The thread takes its own copy of the descriptor, as the array is gone once this function
  // returns. It closes it at end of file, when no process holds the write end any more.
  std::thread([fd = out[0]] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }).detach();
  return s;
}

double process_cpu(pid_t pid, bool with_children) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in field 2 may hold spaces or parentheses, so splitting starts after the last
  // ")". Skipping that and the space leads to field 3, which is why the count below begins at 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  const int last = with_children ? 17 : 15;  // utime, stime, then cutime, cstime
  double ticks = 0;
  for (int i = 3; i <= last && fields >> f; ++i)
    if (i >= 14) ticks += std::stod(f);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return v.empty() ? 0 : v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

}  // namespace tarnwick::bench

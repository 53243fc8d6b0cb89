// What the benchmarks share: files, the machine's load, commands timed with their CPU time, the
// service started as a child process, and the figures' medians.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::bench {

namespace fs = std::filesystem;

// Writes bytes to a file, creating its folders.
void write_file(const fs::path& p, const std::string& bytes);

// Reads a benchmark's command line: each option of `with_value` is given the argument after it,
// each of `flags` sets its switch. Throws "unknown option X" or "missing value after X".
using OptionValue = std::function<void(const std::string&)>;
void read_options(int argc, char** argv, const std::map<std::string, OptionValue>& with_value,
                  const std::map<std::string, bool*>& flags = {});

// A program of the build beside this benchmark (in its folder or the one above), as an absolute
// path; empty when there is none.
std::string beside_this_program(const std::string& name);

// The load averages of /proc/loadavg: "1 min, 5 min, 15 min".
std::string load_average();

// The wall time and the CPU time of a run.
struct Usage {
  double seconds = 0;
  double cpu = 0;
};

// Runs a command with its output thrown away; its time and the CPU time of it and every child it
// waited for. Throws "command failed: WHAT" (WHAT: the program, unless given) when it fails.
Usage run_command(const std::vector<std::string>& args, const std::string& what = "");
// The same for a line of sh.
Usage run_shell(const std::string& command);

// The service started as a child process on a free port, as its start line tells.
struct Service {
  pid_t pid = -1;
  int port = 0;
};
// Starts `serve --app-dir APP`; its standard error goes to `err_file` when one is given. Its
// standard output is read on, so the child never blocks on a full pipe.
Service start_service(const std::string& serve, const fs::path& app, const fs::path& err_file = {});

// The CPU time in seconds so far of a process (all its threads, also those that have ended),
// from /proc, counted in clock ticks; with `with_children`, also that of the children it has
// waited for.
double process_cpu(pid_t pid, bool with_children);

double median(std::vector<double> v);
double mean(const std::vector<double>& v);

// The runs of one side of a comparison.
struct Series {
  std::vector<double> seconds, cpu;
  void add(const Usage& u) {
    seconds.push_back(u.seconds);
    cpu.push_back(u.cpu);
  }
};

}  // namespace tarnwick::bench

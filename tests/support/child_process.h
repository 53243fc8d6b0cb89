// Watching the stand-in RePKG's processes from a test: the process ID it writes to a file, and
// whether that process still runs.
#pragma once

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as the HTTP library needs
#include <windows.h>
#endif

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/paths.h"
#include "tests/support/wait.h"

namespace tarnwick::testing {

// The process ID written to `path`, once the file holds one; -1 when none came within 30 s.
inline long wait_for_pid_file(const std::string& path) {
  long pid = -1;
  const bool written = wait_until([&] {
    std::ifstream in(fs_path(path));
    return in >> pid && pid > 0;
  });
  return written ? pid : -1;
}

// Whether the process still runs (a zombie that nobody has reaped yet does not count).
inline bool process_alive(long pid) {
#ifdef _WIN32
  HANDLE h =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
#endif
}

// Whether the process has ended within a few seconds (a kill takes a moment to land).
inline bool process_ends(long pid) {
  return wait_until([&] { return !process_alive(pid); }, std::chrono::seconds(10));
}

}  // namespace tarnwick::testing

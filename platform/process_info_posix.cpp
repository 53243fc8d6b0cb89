/*
 * Finds the executable through /proc; the console and message box functions do nothing here.
 */
#include "platform/process_info.h"

#include <unistd.h>

#include <climits>

namespace tarnwick {

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating null, so n sets the length.
  return std::string(buf, static_cast<size_t>(n));
}

void prepare_console() {}

void show_startup_error(const std::string&) {}

}  // namespace tarnwick

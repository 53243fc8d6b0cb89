/*
 * Answers the process questions from /proc, the environment and system calls; the console and
 * foreground-window functions have nothing to do here.
 */
#include "platform/process_info.h"

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <cstdlib>

namespace tarnwick {

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

void prepare_console() {}

void keep_large_blocks_apart() {
#ifdef __GLIBC__
  // Setting the bound, here 1048576 bytes, also turns off glibc's own raising of it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

bool console_output_seen() { return true; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool system_language_chinese() {
  // The first of these that is set names the language of messages, as gettext reads them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. LC_ALL=C with LANG=zh_CN.UTF-8 gives false, as LC_ALL
    // decides first.
    if (value != nullptr && *value != '\0') return std::string(value).rfind("zh", 0) == 0;
  }
  return false;
}

bool running_as_superuser() { return geteuid() == 0; }

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

void allow_foreground_for(unsigned long) {}

}  // namespace tarnwick

#include "platform/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/paths.h"
#include "platform/error_text.h"
#include "platform/platform_error.h"

extern char** environ;

namespace tarnwick {

namespace {

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file URI for an absolute path: every byte but the unreserved ones and "/" percent-encoded,
// so the text also survives dbus-send's comma-separated array syntax.
std::string file_uri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// Waits up to `ms` for the child to end; true (with its status) when it did.
bool watch(pid_t pid, int ms, int& exit_status) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    if (got < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

LaunchResult spawn_program(const LaunchRequest& request) {
  LaunchResult result;
  if (request.argv.empty()) {
    result.error = std::make_error_code(std::errc::invalid_argument);
    return result;
  }
  std::vector<char*> argv;
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The service's sockets must not live on in a file manager that outlasts it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    result.error = errno_code(err);
    return result;
  }
  if (request.wait) {
    result.exit_status = wait_for(pid);
    return result;
  }
  if (request.watch_ms > 0 && watch(pid, request.watch_ms, result.exit_status)) return result;
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the child stays a zombie until the process ends.
  }
  return result;
}

// How long an opener is watched: xdg-open ends at once when it has no handler (exit status 3)
// or its handler failed (4); a file manager that it runs in its place keeps it going.
constexpr int OPENER_WATCH_MS = 1500;

std::error_code open_folder(const std::string& folder) {
  LaunchRequest request{{"xdg-open", folder}, false};
  request.watch_ms = OPENER_WATCH_MS;
  LaunchResult result = launch(request);
  if (result.error) return result.error;
  if (result.exit_status != 0) return opener_exit_error(result.exit_status);
  return {};
}

std::error_code reveal_file(const std::string& file) {
  // The file manager interface that Nautilus, Dolphin, Nemo, Caja, Thunar and others offer.
  LaunchResult shown = launch(
      {{"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
        "--type=method_call", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1.ShowItems", "array:string:" + file_uri(file), "string:"},
       true});
  if (!shown.error && shown.exit_status == 0) return {};
  // No such file manager: open the containing folder instead; its exit status is not examined.
  return launch({{"xdg-open", parent_path(file)}, true}).error;
}

}  // namespace tarnwick

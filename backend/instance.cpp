/*
 * Turns a running instance's details into the one-line JSON of its lock file and back, and holds
 * this process's run mode and quit flag. The mode gates both requests: only desktop mode reaches
 * the window call, and only browser mode sets the flag. The mode is a string and so needs the
 * mutex; the flag is atomic, and nothing here sets it back to false.
 */
#include "backend/instance.h"

#include <atomic>
#include <mutex>

#include "backend/json.h"
#include "base/paths.h"
#include "platform/window.h"

namespace tarnwick {

namespace {
std::mutex mode_mutex;
std::string mode_storage;  // guarded by mode_mutex
std::atomic<bool> quit_flag{false};
}  // namespace

std::string instance_text(const RunningInstance& instance) {
  return Json{{"app", "Tarnwick"},
              {"pid", instance.pid},
              {"port", instance.port},
              {"mode", instance.mode}}
             .dump() +
         "\n";
}

std::optional<RunningInstance> parse_instance_text(const std::string& text) {
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object() || json.value("app", Json()) != "Tarnwick") return std::nullopt;
  // A missing member comes back as null, which the type checks below refuse, so an incomplete
  // object yields nothing instead of throwing.
  const Json pid = json.value("pid", Json());
  const Json port = json.value("port", Json());
  const Json mode = json.value("mode", Json());
  if (!pid.is_number_unsigned() || !port.is_number_integer() || !mode.is_string())
    return std::nullopt;
  RunningInstance instance{pid.get<unsigned long>(), port.get<int>(), mode.get<std::string>()};
  if (instance.port < 1 || instance.port > 65535) return std::nullopt;
  return instance;
}

std::string instance_file_path(const std::string& user_folder) {
  return join_path(user_folder, INSTANCE_FILE_NAME);
}

void set_run_mode(const std::string& mode) {
  std::lock_guard lock(mode_mutex);
  mode_storage = mode;
}

std::string run_mode() {
  std::lock_guard lock(mode_mutex);
  return mode_storage;
}

bool bring_window_forward() { return run_mode() == MODE_DESKTOP && present_window(); }

bool request_quit() {
  if (run_mode() != MODE_BROWSER) return false;
  quit_flag = true;
  return true;
}

bool quit_requested() { return quit_flag; }

}  // namespace tarnwick

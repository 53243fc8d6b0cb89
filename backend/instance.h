// One Tarnwick per user: the running instance's lock file, its mode, and what a second start
// may ask of it (bring its window forward, or end in browser mode).
#pragma once

#include <optional>
#include <string>

namespace tarnwick {

inline constexpr const char* INSTANCE_FILE_NAME = "instance.lock";

// How this run shows its pages.
inline constexpr const char* MODE_DESKTOP = "desktop";  // a window of its own
inline constexpr const char* MODE_WEB = "web";          // no window, the address printed
inline constexpr const char* MODE_BROWSER = "browser";  // the default browser (no Edge)

// What the lock file of a running instance tells: its process and the port it serves.
struct RunningInstance {
  unsigned long pid = 0;
  int port = 0;
  std::string mode;
};

// The lock file's text and back; nothing for a text that is not one (not written yet, or
// written by something else).
std::string instance_text(const RunningInstance& instance);
std::optional<RunningInstance> parse_instance_text(const std::string& text);

// The path of the lock file in the user's data folder.
std::string instance_file_path(const std::string& user_folder);

// The mode of this run, set at start-up (empty in the test harness).
void set_run_mode(const std::string& mode);
std::string run_mode();

// Brings this run's window forward; false when it has none or the system refuses.
bool bring_window_forward();

// Asks a browser-mode run to end (the page's "退出"); false in the other modes.
bool request_quit();
bool quit_requested();

}  // namespace tarnwick

// Starting desktop programs: opening a folder and revealing a file in the file manager.
//
// Every start goes through one replaceable function, so that tests can see which program would
// be started without opening windows.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick {

// One program to start: argv[0] is looked up in PATH; no shell is involved.
struct LaunchRequest {
  std::vector<std::string> argv;
  bool wait = false;  // wait for the program to end and report its exit status
  // Windows: argv[0] (a folder or file) is opened with the shell's default action instead.
  bool shell_open = false;
  // Not waited for, the program is still watched this long (POSIX): one that ends within it
  // reports its exit status, so an opener that fails at once is not taken for a success.
  int watch_ms = 0;
  // Windows: the program and every process it starts are ended when this process ends, in
  // whatever way (a window that must not outlive the service it shows).
  bool end_with_this_process = false;
};

struct LaunchResult {
  std::error_code error;  // none when the program was started
  // When waited for, or when a watched program ended in time: the exit status, or -1 when
  // it did not exit normally. 0 otherwise.
  int exit_status = 0;
};

using Launcher = std::function<LaunchResult(const LaunchRequest&)>;

// Starts the program with standard input and output on the null device and no descriptor of
// ours but 0 to 2. A program that is not waited for is reaped by a background thread.
LaunchResult spawn_program(const LaunchRequest& request);

// Starts the program through the function set by set_launcher, else spawn_program.
LaunchResult launch(const LaunchRequest& request);

// Replaces the function that starts programs (nullptr restores spawn_program).
void set_launcher(Launcher launcher);

// Opens a folder with the desktop's default action; returns at once, or as soon as the opener
// failed. No error on success.
std::error_code open_folder(const std::string& folder);

// Opens an http address in the user's default browser, as open_folder opens a folder (the
// desktop's default action for it). No error on success.
std::error_code open_in_browser(const std::string& url);

// Shows a file selected in the desktop's file manager, or at least opens its folder; waits for
// the started program to end. No error on success.
std::error_code reveal_file(const std::string& file);

}  // namespace tarnwick

/*
 * Answers questions about the running process and passes on requests to show its window, quit or
 * open the log folder.
 */
#include "backend/api/instance.h"

#include "backend/instance.h"
#include "backend/log_file.h"
#include "backend/service_messages.h"
#include "platform/launcher.h"
#include "platform/process_info.h"
#include "tarnwick_version.h"

namespace tarnwick::api {

namespace msg = service_messages;

Answer get_instance(const Request&) {
  return ok_data({{"app", "Tarnwick"},
                  {"version", TARNWICK_VERSION},
                  {"pid", current_process_id()},
                  {"mode", run_mode()}});
}

Answer show_instance(const Request&) { return ok_data({{"shown", bring_window_forward()}}); }

// A refused request_quit is reported as an error, so "quitting" is sent only once the request was
// accepted.
Answer quit_program(const Request&) {
  if (!request_quit()) return fail(msg::quit_from_browser_only());
  return ok_message(msg::quitting());
}

Answer open_log_folder(const Request&) {
  const std::string folder = log_folder();
  if (folder.empty()) return fail(msg::no_log_folder());
  // A set error code means failure; zero falls through to ok.
  if (auto ec = open_folder(folder)) return fail(ec);
  return ok();
}

}  // namespace tarnwick::api

// Entry point of Tarnwick: the application folder, the service object with its route table,
// and the choice between web mode and desktop mode.
#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/api/backgrounds.h"
#include "backend/api/extract.h"
#include "backend/api/files.h"
#include "backend/api/folders.h"
#include "backend/api/instance.h"
#include "backend/api/pages.h"
#include "backend/api/project_info.h"
#include "backend/api/scan.h"
#include "backend/api/settings.h"
#include "backend/api/steam.h"
#include "backend/command_line.h"
#include "backend/config.h"
#include "backend/app_dir.h"
#include "backend/data_dir.h"
#include "backend/log_file.h"
#include "base/paths.h"
#include "backend/http/server.h"
#include "backend/http/service.h"
#include "platform/process_info.h"
#include "tarnwick_version.h"

namespace tarnwick {

namespace {

// GET_POST serves the two handlers that branch on the request's method themselves, scan_files and
// project_info.
const std::vector<std::string> GET = {"GET"};
const std::vector<std::string> POST = {"POST"};
const std::vector<std::string> GET_POST = {"GET", "POST"};

}  // namespace

// The caller owns the service and must keep it alive while it serves: main passes it on by plain
// reference.
std::unique_ptr<Service> make_app() {
  using namespace api;
  keep_large_blocks_apart();
  remove_stale_config_temps();
  using B = BodyKind;
  // The param flag is true where the path is only a prefix; the handler gets the rest as
  // req.filename, so "/api/background/image/a.png" reaches serve_background_image with "a.png".
  // The body kind has to match how the handler reads its input: Json for those calling req.get or
  // using req.body, Multipart for the upload that looks into req.http.files. On the two GET_POST
  // routes Json matters to POST alone, since on GET those handlers read query parameters.
  std::vector<Route> routes = {
      // methods   path                               param  body        handler
      {GET, "/", false, B::None, index_page},
      {GET, "/settings", false, B::None, settings_page},
      {GET, "/static/", true, B::None, serve_static},
      {GET, "/api/settings", false, B::None, get_settings},
      {POST, "/api/settings", false, B::Json, save_settings},
      {GET_POST, "/api/scan", false, B::Json, scan_files},
      {POST, "/api/output/scan", false, B::Json, scan_output},
      {POST, "/api/cache/clear", false, B::None, clear_cache},
      {GET_POST, "/api/project/info", false, B::Json, project_info},
      {POST, "/api/extract", false, B::Json, start_extract},
      {POST, "/api/extract/estimate", false, B::Json, estimate_extract},
      {GET, "/api/progress", false, B::None, get_extract_progress},
      {GET, "/api/logs", false, B::None, stream_logs},
      {POST, "/api/stop", false, B::None, stop_extract},
      {GET, "/api/task", false, B::None, get_task_report},
      {GET, "/api/steam/detect", false, B::None, detect_steam},
      {POST, "/api/steam/validate", false, B::Json, validate_path},
      {POST, "/api/steam/subdirs", false, B::Json, get_subdirs},
      {GET, "/api/preview/", true, B::None, serve_preview},
      {POST, "/api/output/delete", false, B::Json, delete_project},
      {POST, "/api/open_location", false, B::Json, open_location},
      {GET, "/api/folders", false, B::None, list_folder},
      {GET, "/api/folders/places", false, B::None, folder_places},
      {POST, "/api/folders/choose", false, B::Json, choose_folder},
      {GET, "/api/backgrounds", false, B::None, list_backgrounds},
      {POST, "/api/backgrounds/upload", false, B::Multipart, upload_background},
      {POST, "/api/backgrounds/delete", false, B::Json, delete_background},
      {GET, "/api/background/image/", true, B::None, serve_background_image},
      {GET, "/api/instance", false, B::None, get_instance},
      {POST, "/api/instance/show", false, B::None, show_instance},
      {POST, "/api/quit", false, B::None, quit_program},
      {POST, "/api/open_log_folder", false, B::None, open_log_folder},
  };
  return std::make_unique<Service>(std::move(routes));
}

}  // namespace tarnwick

#ifndef TARNWICK_NO_MAIN
namespace {

#ifdef TARNWICK_SHIPPED
constexpr bool SHIPPED = true;
#else
constexpr bool SHIPPED = false;
#endif

}  // namespace

// The early exits come first: help and version end with status 0, a bad port with 2, all before
// the log file is opened or the service is made.
int main(int argc, char** argv) {
  using namespace tarnwick;
  // Runs ahead of every print below, the help and error texts included.
  prepare_console();
  const std::vector<std::string> args = program_arguments(argc, argv);
  // Drops the program name: {"tarnwick", "--port", "8080"} is parsed as {"--port", "8080"}. The
  // check for an empty list keeps begin() + 1 from stepping past the end.
  const CommandLine line = parse_command_line(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), SHIPPED);
  // Help is tested before version and version before the port, so the earlier one wins when
  // several are set.
  if (line.help) {
    print_help(system_language_chinese());
    return 0;
  }
  if (line.version) {
    std::fputs("Tarnwick " TARNWICK_VERSION "\n", stdout);
    return 0;
  }
  if (line.bad_port) {
    std::fprintf(stderr, "错误: --port 后面需要一个 1-65535 之间的端口号\n");
    return 2;
  }
  // Ignored arguments are reported one by one and do not stop the start.
  for (const std::string& arg : line.ignored) print_ignored_argument(arg);
  std::fflush(stderr);

  set_app_dir(get_app_dir());
  StartOptions options;
  options.port = line.port;
  // The log file goes into this same folder.
  options.instance_folder = user_folder();
  open_log_file(options.instance_folder);
  auto app = make_app();
  // Control goes on to start_web whenever start_gui returns, so a desktop start that comes back
  // continues in web mode with the same service and options.
  if (line.desktop) start_gui(*app, options);
  const int status = start_web(*app, options);
  // An extraction may still run on its own thread: end without tearing down what it uses.
  std::fflush(stdout);
  // _Exit runs no destructors or atexit handlers and need not flush stdio, hence the flush of
  // stdout just before; the service is left to the system.
  std::_Exit(status);
}
#endif

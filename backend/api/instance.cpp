#include "backend/api/instance.h"

#include "backend/instance.h"
#include "backend/log_file.h"
#include "platform/launcher.h"
#include "platform/process_info.h"
#include "tarnwick_version.h"

namespace tarnwick::api {

Answer get_instance(const Request&) {
  return ok_data({{"app", "Tarnwick"},
                  {"version", TARNWICK_VERSION},
                  {"pid", current_process_id()},
                  {"mode", run_mode()}});
}

Answer show_instance(const Request&) { return ok_data({{"shown", bring_window_forward()}}); }

Answer quit_program(const Request&) {
  if (!request_quit()) return fail("只有在浏览器中打开页面时才能从页面退出 Tarnwick");
  return ok_message("Tarnwick 正在退出");
}

Answer open_log_folder(const Request&) {
  const std::string folder = log_folder();
  if (folder.empty()) return fail("没有日志文件夹");
  if (auto ec = open_folder(folder)) return fail(ec);
  return ok();
}

}  // namespace tarnwick::api

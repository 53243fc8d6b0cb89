#include "backend/api/settings.h"

#include "backend/config.h"

namespace tarnwick::api {

void get_settings(const Request&, httplib::Response& res) {
  send_json(res, ok_data(get_config().get_full_config()));
}

void save_settings(const Request& req, httplib::Response& res) {
  auto [success, error] = save_config(req.body);
  send_json(res, success ? ok() : fail(error.value_or("保存失败")));
}

}  // namespace tarnwick::api

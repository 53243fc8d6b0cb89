#include "backend/api/settings.h"

#include "backend/config.h"

namespace tarnwick::api {

Answer get_settings(const Request&) {
  return ok_data(get_config().get_full_config());
}

Answer save_settings(const Request& req) {
  auto [success, error] = save_config(req.body);
  return success ? ok() : fail(error.value_or("保存失败"));
}

}  // namespace tarnwick::api

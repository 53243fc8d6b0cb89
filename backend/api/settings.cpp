#include "backend/api/settings.h"

#include "backend/config.h"

namespace tarnwick::api {

Answer get_settings(const Request&) {
  return ok_data(get_config().get_full_config());
}

Answer save_settings(const Request& req) {
  const std::string error = save_config(req.body);
  return error.empty() ? ok() : fail(error);
}

}  // namespace tarnwick::api

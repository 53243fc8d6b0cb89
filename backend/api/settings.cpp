#include "backend/api/settings.h"

#include "backend/config.h"
#include "backend/service_messages.h"

namespace tarnwick::api {

namespace msg = service_messages;

// The stored settings, the detected Steam paths and the defaults of the user settings: the
// pages take their starting values, "restore default" and hints from the last.
Answer get_settings(const Request&) {
  Json data = required(get_config())->get_full_config();
  data["defaults"] = DEFAULT_USER_CONFIG;
  return ok_data(std::move(data));
}

Answer save_settings(const Request& req) {
  const Result<> saved = save_config(*required(get_config()), req.body);
  return saved ? ok() : fail(saved.error());
}

}  // namespace tarnwick::api

#include "backend/api/settings.h"

#include "backend/config.h"
#include "backend/service_messages.h"

namespace tarnwick::api {

namespace msg = service_messages;

// The stored settings, the detected Steam paths and the defaults of the user settings: the
// pages take their starting values, "restore default" and hints from the last.
Answer get_settings(const Request&) {
  Json data = get_config().get_full_config();
  data["defaults"] = DEFAULT_USER_CONFIG;
  return ok_data(std::move(data));
}

Answer save_settings(const Request& req) {
  const std::optional<Message> error = save_config(req.body);
  return error ? fail(*error) : ok();
}

}  // namespace tarnwick::api

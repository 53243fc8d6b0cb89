#include "backend/task_log.h"

namespace tarnwick {

Json LogEntry::to_json() const {
  Json j = Json::object();
  j["level"] = level;
  j["message"] = message;
  j["detail"] = detail;
  j["timestamp"] = timestamp;
  j["key"] = key;
  j["params"] = params;
  return j;
}

Json logs_to_json(const LogList& logs) {
  Json list = Json::array();
  for (const auto& entry : logs) list.push_back(entry->to_json());
  return list;
}

}  // namespace tarnwick

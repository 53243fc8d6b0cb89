/*
 * Builds log entries from messages and turns them into JSON. make_log_entry copies a message into
 * a shared constant entry, passing its texts through bounded_text and its params through
 * bounded_params, and logs_to_json writes such entries out in list order. Appending to a LogList
 * and trimming it are left to the callers.
 */
#include "backend/task_log.h"

#include <algorithm>
#include <ctime>

#include "base/text_cut.h"

namespace tarnwick {

namespace {

Json bounded_params(const Json& params) {
  if (params.is_string()) return bounded_text(params.get_ref<const std::string&>());
  if (!params.is_object() && !params.is_array()) return params;
  // The copy is changed element by element, so object keys and the order of elements stay, and the
  // recursion reaches strings at any depth.
  Json out = params;
  for (auto& value : out) value = bounded_params(value);
  return out;
}

}  // namespace

Message bounded_message(Message message) {
  message.params = bounded_params(message.params);
  return message;
}

std::string bounded_detail(const std::string& detail) {
  constexpr std::size_t MAX_DETAIL_BYTES = 4096;
  if (detail.size() <= MAX_DETAIL_BYTES) return detail;
  std::vector<std::string> lines;
  // The <= gives a detail that ends in a line break one last, empty line.
  for (std::size_t at = 0; at <= detail.size();) {
    const std::size_t end = std::min(detail.find('\n', at), detail.size());
    lines.push_back(bounded_text(std::string_view(detail).substr(at, end - at)));
    at = end + 1;
  }
  return first_and_last_lines(lines, MAX_DETAIL_BYTES);
}

std::string log_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

std::shared_ptr<const LogEntry> make_log_entry(const std::string& level, const Message& message,
                                               const std::string& detail) {
  // The braces fill LogEntry by position, so these values must keep the order in which its fields
  // are declared.
  return std::make_shared<const LogEntry>(LogEntry{level, bounded_text(message.text),
                                                   bounded_text(detail), log_timestamp(),
                                                   message.key, bounded_params(message.params)});
}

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

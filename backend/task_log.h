// The task log: immutable entries, shared between the task and its readers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/task_messages.h"

namespace tarnwick {

// One line of a task's log. Never changed once it has been appended.
struct LogEntry {
  std::string level;  // "info", "success", "warning", "error" or "debug"
  std::string message;
  std::string detail;     // empty when the line has none
  std::string timestamp;  // local time of day, HH:MM:SS
  // The line's message key and its parameters, from which a page draws the line in its own
  // language (the Chinese "message" is made from the same).
  std::string key;
  Json params = Json::object();

  // {"level", "message", "detail", "timestamp", "key", "params"} in this order.
  Json to_json() const;
};

// A task's log, oldest first. Readers get a copy of the pointers, so a copy stays as it was
// however the task goes on appending, trimming or emptying its own list.
using LogList = std::vector<std::shared_ptr<const LogEntry>>;

// A log holds at most this many entries; each further line pushes out the oldest.
constexpr std::size_t MAX_LOG_ENTRIES = 500;

Json logs_to_json(const LogList& logs);

// A message whose parameters are bounded as its text is (they carry texts of projects and
// tools too).
Message bounded_message(Message message);
// The system's or the tool's text behind a reason: its first and last lines, a few KB at most.
std::string bounded_detail(const std::string& detail);
// The local time of day as HH:MM:SS.
std::string log_timestamp();
// A line of the log stamped now, its texts bounded, each on one line.
std::shared_ptr<const LogEntry> make_log_entry(const std::string& level, const Message& message,
                                               const std::string& detail = "");

}  // namespace tarnwick

#include "tests/support/task_logs.h"

#include <algorithm>

namespace tarnwick::testing {

Rows log_rows(const LogList& logs) {
  Rows out;
  for (const auto& e : logs) out.push_back(e->level + "|" + e->message);
  return out;
}

std::string log_text(const LogList& logs) {
  std::string text;
  for (const std::string& row : log_rows(logs)) text += row + "\n";
  return text;
}

bool has_log_row(const LogList& logs, const std::string& row) {
  const Rows all = log_rows(logs);
  return std::find(all.begin(), all.end(), row) != all.end();
}

bool has_log_row_containing(const LogList& logs, const std::string& part) {
  for (const std::string& row : log_rows(logs))
    if (row.find(part) != std::string::npos) return true;
  return false;
}

bool has_log_row_starting(const LogList& logs, const std::string& start) {
  for (const std::string& row : log_rows(logs))
    if (row.rfind(start, 0) == 0) return true;
  return false;
}

}  // namespace tarnwick::testing

/*
 * Flattens a task's log into plain strings, so that tests compare and search text instead of log
 * entries. The log readers all go through log_rows, so a search sees the level prefix as well as
 * the message.
 */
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

Rows concat(std::initializer_list<Rows> parts) {
  Rows out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An exact comparison needs the same spacing too: the blank line is "info|", not an empty string.
Rows task_opening(const std::string& in, const std::string& out, const std::string& repkg,
                  const std::string& names) {
  return {"info|╔════════════════════════════════════════════════╗",
          "info|║               开始提取任务               ║",
          "info|╚════════════════════════════════════════════════╝",
          "info|",
          "info|【配置信息】",
          "info|  输入目录: " + in,
          "info|  输出目录: " + out,
          "info|  RePKG路径: " + repkg,
          "info|  提取选项: " + names,
          "info|"};
}

bool has_log_row(const LogList& logs, const std::string& row) {
  const Rows all = log_rows(logs);
  return std::find(all.begin(), all.end(), row) != all.end();
}

// The part may span the level, as "error|" does; an empty part matches any row, but an empty log
// still gives false.
bool has_log_row_containing(const LogList& logs, const std::string& part) {
  for (const std::string& row : log_rows(logs))
    if (row.find(part) != std::string::npos) return true;
  return false;
}

bool has_log_row_starting(const LogList& logs, const std::string& start) {
  // rfind from position 0 can match only at the row's start, so the text must begin with the
  // level: "info|【" can match, "【" alone cannot.
  for (const std::string& row : log_rows(logs))
    if (row.rfind(start, 0) == 0) return true;
  return false;
}

}  // namespace tarnwick::testing

// Reading an extraction task's log in tests, and running a task to its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "backend/task_log.h"
#include "tests/support/wait.h"

namespace tarnwick::testing {

using Rows = std::vector<std::string>;

// "level|message" per log line.
Rows log_rows(const LogList& logs);
// The rows, one a line, for a failure message; of a list, or of a task's log.
std::string log_text(const LogList& logs);
template <class Task>
std::string log_text(const Task& task) {
  return log_text(task.progress_snapshot().logs);
}
// The rows of the parts, one after another.
Rows concat(std::initializer_list<Rows> parts);
// The opening block of a task's log: its banner and the settings it runs with.
Rows task_opening(const std::string& in, const std::string& out, const std::string& repkg,
                  const std::string& names);

bool has_log_row(const LogList& logs, const std::string& row);
bool has_log_row_containing(const LogList& logs, const std::string& part);
bool has_log_row_starting(const LogList& logs, const std::string& start);

// Starts a task and waits for its end (two minutes at most, so that a task that never ends
// fails the test).
template <class Task>
void run_to_end(Task& task) {
  task.start();
  wait_until([&] { return !task.is_active() && !task.is_running(); }, std::chrono::minutes(2),
             std::chrono::milliseconds(50));
  ASSERT_FALSE(task.is_active()) << "the task did not end";
}

}  // namespace tarnwick::testing

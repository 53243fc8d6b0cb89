// The task report: what an extraction task did to each project, as data beside its log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/task_messages.h"

namespace tarnwick {

// One project of a task, in the order of the task's scan.
struct ItemReport {
  std::string dir_path;
  std::string title;  // the project's title, else its folder name
  std::string type;   // "scene", "video", "web" or "application"
  // "extracted", "copied", "copied_with_warning", "skipped", "failed", "not_reached"
  std::string outcome = "not_reached";
  std::string reason;                     // why it failed, one sentence
  std::optional<Message> reason_message;  // the same as key and parameters
  std::string reason_detail;              // the system's own text behind it, when there is one
  std::optional<Message> warning;         // what a copy with a warning lacked
  std::string output_dir;                 // its project output folder
  // For a failed scene: the facts a bug report needs (package, failing entry, tool, reason).
  Json problem = nullptr;
  // The unpacker's own counts, when its result line reports them.
  std::optional<long long> entries_written;
  std::optional<long long> entries_skipped;
  std::optional<long long> textures_converted;
  std::optional<long long> textures_failed;
  // Links that lead out of the project, left out of its copy.
  std::vector<std::string> links_left_out;

  Json to_json() const;
};

// The counts that the unpacker reports on its result line
// ("12 entries extracted…, 0 skipped…, 3 textures converted…, 0 textures failed…").
// Members that the line does not hold stay unset; returns false when it holds none.
bool read_unpack_counts(const std::string& line, ItemReport& item);

// The outcome names, in the order the totals list them.
extern const char* const OUTCOMES[6];

struct TaskReport {
  std::string state = "idle";                 // "idle", "running", "stopping", "ended", "stopped"
  std::string started_at;                     // UTC, ISO 8601; empty while idle
  std::string ended_at;                       // empty until the task has ended
  std::string end_reason;                     // why a task ended before its items; empty otherwise
  std::optional<Message> end_reason_message;  // the same as key and parameters
  std::string end_reason_detail;              // the system's own text behind it
  // The output the selection is likely to add, and the free space found for it.
  std::optional<std::uint64_t> estimated_bytes;
  std::optional<std::uint64_t> available_bytes;
  std::string input_dir;
  std::string output_dir;
  std::string repkg_path;
  Json options = Json::object();
  Json targets = nullptr;  // the list the task was given, or null
  int progress = 0;
  std::optional<std::size_t> current_item;  // index of the item under way
  std::vector<ItemReport> items;

  // {"state", "started_at", "ended_at", "end_reason", "input_dir", "output_dir", "repkg_path",
  //  "options", "targets", "progress", "current_item", "items", "totals", "processed", "total",
  //  "end_reason_key", "end_reason_params", "end_reason_detail", "estimated_bytes",
  //  "available_bytes"}
  Json to_json() const;
};

// The current time in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_timestamp();

// A reason holds at most about this many bytes: its first lines and its last ones.
constexpr std::size_t MAX_REASON_BYTES = 4096;

// The reason text of a failed item from the error lines logged while it ran: each trimmed,
// a prefix the tool repeated ("错误: 错误: …") said once, joined by line feeds; `dropped` lines
// left out between them, and any past MAX_REASON_BYTES, are counted in a line of their own.
std::string reason_from_lines(const std::vector<std::string>& lines, std::size_t dropped = 0);

}  // namespace tarnwick

/*
 * Turns the record of an extraction task into JSON and derives some of the values that go into it.
 * TaskReport::to_json converts each item through ItemReport::to_json and works out the totals and
 * the processed count from the items on every call, so neither is stored. read_unpack_counts fills
 * an item's counts from a line of text, and reason_from_lines condenses logged error lines into
 * one reason. Nothing here takes a lock, so a report must not change while it is converted.
 */
#include "backend/task_report.h"

#include <ctime>
#include <cctype>

#include "backend/task_messages.h"
#include "base/text_cut.h"

namespace tarnwick {

const char* const OUTCOMES[6] = {"extracted", "copied", "copied_with_warning",
                                 "skipped",   "failed", "not_reached"};

namespace {

// An unset count leaves its key out altogether, unlike the other optional members, which become
// null; a count of 0 is still written.
void put_count(Json& j, const char* key, const std::optional<long long>& value) {
  if (value) j[key] = *value;
}

std::string trimmed(const std::string& s) {
  const char* space = " \t\r\n";
  std::size_t begin = s.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  std::size_t end = s.find_last_not_of(space);
  return s.substr(begin, end - begin + 1);
}

}  // namespace

Json ItemReport::to_json() const {
  Json j = Json::object();
  j["dir_path"] = dir_path;
  j["title"] = title;
  j["type"] = type;
  j["outcome"] = outcome;
  j["reason"] = reason;
  j["output_dir"] = output_dir;
  j["reason_key"] = reason_message ? Json(reason_message->key) : Json(nullptr);
  j["reason_params"] = reason_message ? reason_message->params : Json(nullptr);
  j["reason_detail"] = reason_detail;
  j["warning"] = warning ? Json(warning->text) : Json(nullptr);
  j["warning_key"] = warning ? Json(warning->key) : Json(nullptr);
  j["warning_params"] = warning ? warning->params : Json(nullptr);
  j["problem"] = problem;
  put_count(j, "entries_written", entries_written);
  put_count(j, "entries_skipped", entries_skipped);
  put_count(j, "textures_converted", textures_converted);
  put_count(j, "textures_failed", textures_failed);
  if (!links_left_out.empty()) j["links_left_out"] = links_left_out;
  return j;
}

namespace {

// The number of at most 15 digits written just before `words` in `line` ("12 entries
// extracted"), at the first place where `words` follows one.
std::optional<long long> count_before(const std::string& line, std::string_view words) {
  for (size_t at = line.find(words); at != std::string::npos; at = line.find(words, at + 1)) {
    // `words` begins with a space, so the digits must touch it: in "12 entries extracted", `at` is
    // 2, `start` walks back to 0 and "12" is parsed.
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    // The limit of 15 digits keeps std::stoll within range, so it cannot throw; a longer run, or
    // no digit at all, moves the search on to the next match.
    if (start < at && at - start <= 15) return std::stoll(line.substr(start, at - start));
  }
  return std::nullopt;
}

}  // namespace

// Plain text search, no regular expressions: the task's thread may still read a line while the
// process ends, when static objects are already being destroyed.
bool read_unpack_counts(const std::string& line, ItemReport& item) {
  // One matching count is enough for true; a member without a match keeps the value it had before
  // the call.
  bool found = false;
  auto read = [&](std::string_view words, std::optional<long long>& out) {
    if (auto n = count_before(line, words)) {
      out = *n;
      found = true;
    }
  };
  read(" entries extracted", item.entries_written);
  read(" skipped", item.entries_skipped);
  read(" textures converted", item.textures_converted);
  read(" textures failed", item.textures_failed);
  return found;
}

Json TaskReport::to_json() const {
  Json j = Json::object();
  j["state"] = state;
  j["started_at"] = started_at;
  j["ended_at"] = ended_at;
  j["end_reason"] = end_reason;
  j["input_dir"] = input_dir;
  j["output_dir"] = output_dir;
  j["repkg_path"] = repkg_path;
  j["options"] = options;
  j["targets"] = targets;
  j["progress"] = progress;
  j["current_item"] = current_item ? Json(*current_item) : Json(nullptr);
  Json list = Json::array();
  Json totals = Json::object();
  // Starting from zero lists outcomes that no item had, and gives the counting below a number to
  // read and add to.
  for (const char* name : OUTCOMES) totals[name] = 0;
  for (const auto& item : items) {
    list.push_back(item.to_json());
    auto& count = totals[item.outcome];
    count = count.get<long long>() + 1;
  }
  std::size_t processed = 0;
  // Skipped and failed items count as processed too: of 5 items with 2 "not_reached", this gives
  // 3.
  for (const auto& item : items) processed += item.outcome != "not_reached";
  j["items"] = std::move(list);
  j["totals"] = std::move(totals);
  j["processed"] = processed;
  j["total"] = items.size();
  j["end_reason_key"] = end_reason_message ? Json(end_reason_message->key) : Json(nullptr);
  j["end_reason_params"] = end_reason_message ? end_reason_message->params : Json(nullptr);
  j["end_reason_detail"] = end_reason_detail;
  j["estimated_bytes"] = estimated_bytes ? Json(*estimated_bytes) : Json(nullptr);
  j["available_bytes"] = available_bytes ? Json(*available_bytes) : Json(nullptr);
  return j;
}

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to gmtime_r; both fill the
  // caller's `utc` instead of a shared static buffer.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

std::string reason_from_lines(const std::vector<std::string>& lines, std::size_t dropped) {
  static const std::string PREFIX = task_messages::ERROR_PREFIX;
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    // Trimming comes first so that a repeated prefix sits at position 0; the loop then removes one
    // copy while two lead the text, so three copies become one.
    std::string text = trimmed(line);
    while (text.rfind(PREFIX + PREFIX, 0) == 0) text.erase(0, PREFIX.size());
    if (!text.empty()) kept.push_back(std::move(text));
  }
  // With fewer than two lines kept there is no middle, and the dropped count is not mentioned.
  // Otherwise the note goes in at half the size: after the second of 4 or 5 lines.
  if (dropped > 0 && kept.size() >= 2) {
    // The lines left out lay in the middle: say so there.
    const auto middle = kept.begin() + static_cast<long>(kept.size() / 2);
    kept.insert(middle, "…（省略 " + std::to_string(dropped) + " 行）…");
  }
  return first_and_last_lines(kept, MAX_REASON_BYTES);
}

}  // namespace tarnwick

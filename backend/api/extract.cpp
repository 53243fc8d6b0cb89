#include "backend/api/extract.h"

#include <atomic>
#include <chrono>
#include <string>
#include <memory>
#include <thread>

#include "backend/extraction_task.h"
#include "backend/http/open_pages.h"
#include "backend/output_check.h"
#include "backend/service_messages.h"
#include "platform/error_text.h"

namespace tarnwick::api {

namespace msg = service_messages;

namespace {

using namespace std::chrono_literals;

// A body value that must be a text: missing or null gives the fallback, another kind is refused.
std::optional<std::string> text_member(const Request& req, const char* key,
                                       const std::string& fallback) {
  Json value = req.get(key, nullptr);
  if (value.is_null()) return fallback;
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

bool flag(const Json& options, const char* key, bool fallback) {
  return !is_falsy(member_or(options, key, fallback));
}

// The event-stream payload: the running task's values, else the idle ones.
struct Snapshot {
  int progress = 0;
  std::string current;
  LogList logs;

  bool operator==(const Snapshot& other) const {
    // Entries never change, so the same pointers mean the same lines.
    return progress == other.progress && current == other.current && logs == other.logs;
  }
};

Snapshot take_snapshot() {
  Snapshot s;
  auto task = task_slot().current();
  if (!task) return s;
  auto now = task->progress_snapshot();
  if (now.is_running) {
    s.progress = now.progress;
    s.current = std::move(now.current);
    s.logs = std::move(now.logs);
  }
  return s;
}

std::string event_text(const Snapshot& s) {
  Json payload = Json::object();
  payload["progress"] = s.progress;
  payload["current"] = s.current;
  payload["logs"] = logs_to_json(s.logs);
  return "data: " + dump_ascii(payload) + "\n\n";
}

// How often the stream looks for a change, and how long it stays quiet at most.
constexpr auto STREAM_POLL = 100ms;
constexpr auto STREAM_REPEAT = 1000ms;

// The start request's body as a TaskRequest; the error answer when it is not one.
std::optional<Answer> read_task_request(const Request& req, TaskRequest& request) {
  const TaskRequest defaults;
  auto input_path = text_member(req, "inputPath", "");
  auto output_path = text_member(req, "outputPath", "");
  auto repkg_path = text_member(req, "repkgPath", defaults.repkg_path);
  Json options = req.get("options", Json::object());
  if (options.is_null()) options = Json::object();
  Json targets_value = req.get("targets", nullptr);

  if ((input_path && input_path->empty()) || (output_path && output_path->empty()))
    return fail(msg::path_required());
  if (!input_path || !output_path || !repkg_path || !options.is_object() ||
      !(targets_value.is_null() || targets_value.is_array()))
    return fail(msg::bad_params());
  if (targets_value.is_array()) {
    request.targets.emplace();
    for (const auto& t : targets_value) {
      if (!t.is_string()) return fail(msg::bad_params());
      request.targets->push_back(t.get<std::string>());
    }
  }
  request.input_path = *input_path;
  request.output_path = *output_path;
  request.repkg_path = *repkg_path;
  ExtractOptions& opts = request.options;
  opts.convert_tex = flag(options, "convertTex", opts.convert_tex);
  opts.copy_project = flag(options, "copyProject", opts.copy_project);
  opts.overwrite = flag(options, "overwrite", opts.overwrite);
  opts.recursive = flag(options, "recursive", opts.recursive);
  opts.copy_preview = flag(options, "copyPreview", opts.copy_preview);
  opts.only_changed = flag(options, "onlyChanged", opts.only_changed);
  const Json names = member_or(options, "outputNames", nullptr);
  if (!names.is_null()) {
    const auto mode =
        names.is_string() ? output_names_from(names.get<std::string>()) : std::nullopt;
    if (!mode) return fail(msg::output_names_unknown());
    opts.output_names = *mode;
  }
  return std::nullopt;
}

}  // namespace

Answer start_extract(const Request& req) {
  TaskRequest request;
  if (auto refused = read_task_request(req, request)) return std::move(*refused);
  const auto started = task_slot().start(std::move(request));
  if (!started) return fail(started.error());
  return ok_message(msg::task_started());
}

Answer get_extract_progress(const Request&) {
  Json data = Json::object();
  auto task = task_slot().current();
  const auto now = task ? task->progress_snapshot() : ExtractionTask::ProgressSnapshot{};
  data["isRunning"] = now.is_running;
  data["progress"] = now.progress;
  data["current"] = now.current;
  data["logs"] = logs_to_json(now.logs);
  return ok_data(std::move(data));
}

Answer stream_logs(const Request&) {
  // Each open stream holds a connection and a thread; past the cap a stream is refused.
  static std::atomic<int> open_streams{0};
  if (++open_streams > MAX_LOG_STREAMS) {
    --open_streams;
    Answer busy;
    busy.status = 503;
    busy.headers.emplace("Retry-After", "1");
    busy.type = "text/plain; charset=utf-8";
    busy.body = msg::too_many_log_streams(MAX_LOG_STREAMS).text + "\n";
    return busy;
  }
  Answer answer;
  answer.status = -1;
  answer.headers.emplace("Cache-Control", "no-cache");
  answer.type = "text/event-stream";
  struct State {
    OpenPage page;  // the page that holds this stream counts as open
    bool sent = false;
    Snapshot last;
    std::chrono::steady_clock::time_point last_sent;
    // The stream counts as open until the library lets go of it.
    ~State() { --open_streams; }
  };
  auto state = std::make_shared<State>();
  // A new event only when the snapshot changed, looked at every STREAM_POLL, and the current
  // one again after STREAM_REPEAT of quiet. Each call returns within STREAM_POLL, so the HTTP
  // layer sees a client that left or a service that stops soon. Anything thrown here would end
  // the process.
  answer.chunks = [state](size_t, httplib::DataSink& sink) {
    try {
      Snapshot now = take_snapshot();
      const auto t = std::chrono::steady_clock::now();
      if (!state->sent || !(now == state->last) || t - state->last_sent >= STREAM_REPEAT) {
        const std::string text = event_text(now);
        state->sent = true;
        state->last = std::move(now);
        state->last_sent = t;
        return sink.write(text.data(), text.size());
      }
      std::this_thread::sleep_for(STREAM_POLL);
      return sink.is_writable();
    } catch (...) {
      return false;
    }
  };
  return answer;
}

Answer stop_extract(const Request&) {
  task_slot().stop();
  return ok();
}

Answer get_task_report(const Request&) { return ok_data(task_slot().report()); }

Answer estimate_extract(const Request& req) {
  TaskRequest request;
  if (auto refused = read_task_request(req, request)) return std::move(*refused);
  const Result<SelectionEstimate> estimate = estimate_selection(request);
  if (!estimate) return fail(estimate.error());
  const SelectionEstimate& e = estimate.value();
  Json data = Json::object();
  data["count"] = e.count;
  data["bytes"] = e.bytes;
  data["available"] = e.available ? Json(*e.available) : Json(nullptr);
  return ok_data(std::move(data));
}

}  // namespace tarnwick::api

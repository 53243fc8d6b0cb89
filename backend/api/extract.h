// Extraction endpoints: start, progress, the live log stream, stop and the task report.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer start_extract(const Request& req);
Answer get_extract_progress(const Request& req);
// At most this many log streams are open at once; past it a stream gets 503.
inline constexpr int MAX_LOG_STREAMS = 64;
Answer stream_logs(const Request& req);
Answer stop_extract(const Request& req);
// The last started task's report, with its log; kept after a stop until the next start.
Answer get_task_report(const Request& req);
// What a start with this body would take up: the number of projects, the bytes they are likely
// to add to the output folder and its free space. Nothing is started or written.
Answer estimate_extract(const Request& req);

}  // namespace tarnwick::api

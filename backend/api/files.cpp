#include "backend/api/files.h"

#include "backend/file_actions.h"
#include "backend/http/file_answer.h"
#include "backend/service_messages.h"
#include "base/paths.h"

namespace tarnwick::api {

namespace msg = service_messages;

Answer serve_preview(const Request& req) {
  std::string path = req.filename;
  for (char& c : path) {
    if (c == '/' || c == '\\') c = PATH_SEP;
  }
  Answer answer = file_answer(req.http, path);
  // Any file on the machine can be asked for: a page or a script among them must not run as
  // one of ours, so everything but pictures and videos is shown in a sandbox.
  if (!is_raster_image_or_video(content_type_for(path)))
    answer.headers.emplace("Content-Security-Policy", "sandbox");
  // The grid builds and drops cards while it scrolls; a short cache keeps it from asking for
  // the same previews again and again, while a re-extracted preview still shows within a minute.
  if (answer.status == 200 || answer.status == 206)
    answer.headers.emplace("Cache-Control", "private, max-age=60");
  return answer;
}

Answer delete_project(const Request& req) {
  const Json dir_paths = req.get("dirPaths", Json::array());
  if (is_falsy(dir_paths)) return fail(msg::none_selected());
  // Only texts in a list name folders: a single text is never taken apart into paths.
  bool texts = dir_paths.is_array();
  for (const auto& entry : dir_paths) texts = texts && entry.is_string();
  if (!texts) return fail(msg::dir_paths_not_list());

  Json results = Json::array();
  int deleted = 0;
  for (const auto& value : dir_paths) {
    const std::string entry = value.get<std::string>();
    const Result<> removed = delete_folder(entry);
    Json result = {{"path", entry}, {"success", removed.ok()}};
    if (removed) {
      ++deleted;
    } else {
      result["error"] = removed.error().text;
      result["error_key"] = removed.error().key;
      result["error_params"] = removed.error().params;
    }
    results.push_back(std::move(result));
  }
  const int total = static_cast<int>(results.size());
  return ok_data({{"total", total},
                  {"deleted", deleted},
                  {"failed", total - deleted},
                  {"results", std::move(results)}});
}

Answer open_location(const Request& req) {
  const Json value = req.get("path", "");
  if (is_falsy(value)) return fail(msg::path_required());
  if (!value.is_string()) return fail(msg::path_not_text());
  const Result<> shown = reveal_path(value.get<std::string>());
  return shown ? ok() : fail(shown.error());
}

}  // namespace tarnwick::api

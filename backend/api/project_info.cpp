/*
 * Answers what extracting one folder or a list of folders would give. Each request is checked
 * first, then the configured tool path is read and handed with the folders to the verdict
 * functions.
 */
#include "backend/api/project_info.h"

#include "backend/config.h"
#include "backend/project_verdict.h"
#include "backend/service_messages.h"
#include "backend/service_messages.h"

namespace tarnwick::api {

namespace msg = service_messages;

namespace {

// The RePKG path of the settings; the default when they cannot be read or their "user" is no
// object.
std::string configured_repkg_path() {
  const auto store = get_config();
  if (!store) return "";
  // Looking up a key in JSON that is neither an object nor null throws; the catch turns that into
  // the fallback.
  try {
    return text_or(store.value()->get_full_config()["user"]["repkgPath"]);
  } catch (const std::exception&) {
    return "";
  }
}

Answer verdict_answer(const Result<Json>& verdict) {
  return verdict ? ok_data(verdict.value()) : fail(verdict.error());
}

}  // namespace

// In a POST, "dirs" takes precedence: "dir" is read only when "dirs" is missing or null.
Answer project_info(const Request& req) {
  if (req.http.method == "GET") {
    const std::string dir = req.http.get_param_value("dir");
    if (dir.empty()) return fail(msg::path_required());
    return verdict_answer(project_verdict(dir, verdict_tool(configured_repkg_path())));
  }
  const Json dirs = req.get("dirs", nullptr);
  if (dirs.is_null()) {
    const Json dir = req.get("dir", "");
    if (is_falsy(dir)) return fail(msg::path_required());
    if (!dir.is_string()) return fail(msg::bad_params());
    return verdict_answer(
        project_verdict(dir.get<std::string>(), verdict_tool(configured_repkg_path())));
  }
  if (!dirs.is_array()) return fail(msg::bad_params());
  // The size is checked before any entry is copied; exactly MAX_VERDICT_BATCH entries still pass.
  if (dirs.size() > MAX_VERDICT_BATCH) return fail(msg::verdict_batch_limit(MAX_VERDICT_BATCH));
  std::vector<std::string> list;
  for (const auto& d : dirs) {
    // One entry that is not text refuses the whole list.
    if (!d.is_string()) return fail(msg::bad_params());
    list.push_back(d.get<std::string>());
  }
  // An empty list succeeds without reading the settings.
  if (list.empty()) return ok_data({{"items", Json::array()}});
  return ok_data({{"items", project_verdicts(list, verdict_tool(configured_repkg_path()))}});
}

}  // namespace tarnwick::api

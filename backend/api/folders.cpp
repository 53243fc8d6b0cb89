/*
 * Turns the folder browser's results into JSON answers, passing its errors on through fail.
 */
#include "backend/api/folders.h"

#include "backend/folder_browser.h"
#include "backend/service_messages.h"

namespace tarnwick::api {

Answer list_folder(const Request& req) {
  const auto listed = list_folders(req.http.get_param_value("path"));
  if (!listed) return fail(listed.error());
  const FolderListing& listing = listed.value();
  Json folders = Json::array();
  for (const FolderEntry& f : listing.folders)
    folders.push_back({{"name", f.name}, {"path", f.path}, {"hidden", f.hidden}});
  // A listing without a parent sends null, so a page can tell it from a real path.
  return ok_data({{"path", listing.path},
                  {"parent", listing.parent.empty() ? Json(nullptr) : Json(listing.parent)},
                  {"folders", std::move(folders)}});
}

// The qualified name is needed: unqualified, it would find this handler itself.
Answer folder_places(const Request&) { return ok_data(tarnwick::folder_places()); }

// A start path that is not text is replaced, not refused.
Answer choose_folder(const Request& req) {
  const Json start = req.get("path", "");
  const auto chosen = choose_folder_natively(start.is_string() ? start.get<std::string>() : "");
  if (!chosen) return fail(chosen.error());
  return ok_data(chosen.value());
}

}  // namespace tarnwick::api

/*
 * Builds the JSON form of the options, which the task report stores.
 */
#include "backend/extract_options.h"

namespace tarnwick {

Json ExtractOptions::to_json() const {
  Json j = Json::object();
  j["convertTex"] = convert_tex;
  j["copyProject"] = copy_project;
  j["overwrite"] = overwrite;
  j["recursive"] = recursive;
  j["copyPreview"] = copy_preview;
  j["onlyChanged"] = only_changed;
  // Text, not a boolean, so the log's list of enabled options skips it.
  j["outputNames"] = output_names_text(output_names);
  return j;
}

}  // namespace tarnwick

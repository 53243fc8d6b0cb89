/*
 * Writes the option flags as JSON, which the executor uses for its report and options line.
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
  return j;
}

}  // namespace tarnwick

// What an extraction task is asked to do, and the defaults of a task and of the saved settings.
#pragma once

#include "backend/json.h"
#include "base/output_names.h"

namespace tarnwick {

// The tool that unpacks scene packages when a request or the settings name none. Relative paths
// are taken from the application folder.
inline constexpr const char* DEFAULT_REPKG_PATH = "./static/assets/RePKG.exe";

struct ExtractOptions {
  bool convert_tex = true;   // "convertTex": RePKG's -t
  bool copy_project = true;  // "copyProject": RePKG's -c
  bool overwrite = false;    // "overwrite": RePKG's --overwrite; replace copies and previews
  bool recursive = true;     // "recursive": how the input folder is scanned
  bool copy_preview = true;  // "copyPreview": copy the preview image after a scene extraction
  // "onlyChanged": a project whose output is current (its record matches) is skipped; one whose
  // source or options changed is made again, replacing its output as an overwrite does.
  bool only_changed = false;
  // "outputNames": project output folders named by id (the project's folder name), title, or both.
  OutputNames output_names = OutputNames::Id;

  // The options under their JSON names, in the order above.
  Json to_json() const;
};

}  // namespace tarnwick

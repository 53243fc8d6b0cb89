// The project record: one Wallpaper Engine project as a scan lists it and a task works through
// it. The scan's folder cache keeps the same metadata for each folder it has read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/json.h"

namespace tarnwick {

// What a project folder tells about its project: the members of its project.json, its type
// flags, its preview image and its video file. JSON-valued fields carry what project.json held,
// unconverted.
struct ProjectMetadata {
  std::optional<std::string> preview_path;
  std::optional<Json> title;
  std::optional<Json> description;
  std::optional<Json> tags;
  std::optional<Json> type;  // as project.json wrote it ("Scene" too)
  std::optional<Json> version;
  std::optional<Json> workshop_id;
  std::optional<Json> workshop_url;
  std::optional<Json> schemecolor;
  std::optional<Json> content_rating;
  bool is_scene = false;
  bool is_video = false;
  bool is_web = false;
  bool is_application = false;
  std::optional<std::string> video_file;
};

// One project found by a scan: where it lies, and its metadata.
struct ProjectRecord : ProjectMetadata {
  std::string path;  // the package, the video file, or the project folder itself
  std::string name;  // last component of path
  std::uint64_t size = 0;
  std::string dir_name;  // last component of dir_path (never empty)
  std::string dir_path;  // the project folder as the walk formed it

  // The 18-key form of the scan answers (absent values as null).
  Json to_json() const;
  // The same object as JSON text, written directly, appended to `out`.
  void append_json(std::string& out) const;
};

// A JSON value of the record as text: absent when missing or empty, a text as itself, any
// other value as its JSON text.
std::optional<std::string> optional_text(const std::optional<Json>& value);

}  // namespace tarnwick

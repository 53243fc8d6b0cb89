// The service's fuzz targets as plain functions, so that the libFuzzer programs and the replay
// test of tests/fuzz/regressions/ run exactly the same code. Each target traps on a broken
// invariant; a crash, a sanitizer report or a trap is a finding.
#pragma once

#include <string_view>
#include <vector>

namespace tarnwick::fuzz {

// The JSON request-body reader and the two JSON text forms of the service.
void request_body(std::string_view input);
// The project folder reader and the scan, with the input as project.json in a folder that also
// holds previews, a video file, a package and a subfolder.
void project_json(std::string_view input);
// The readers of libraryfolders.vdf and of application manifests (.acf), on the input as file.
void steam_files(std::string_view input);
// The background upload handler with multipart parts cut from the input (see split_parts).
void upload(std::string_view input);

struct Target {
  const char* name;  // also the prefix of its saved inputs: "{name}-..."
  void (*run)(std::string_view);
};
// Every target, by name.
const std::vector<Target>& targets();

}  // namespace tarnwick::fuzz

// What extracting a project will give, told before the extraction: for a scene project, what
// Tarnwick's unpacker makes of each texture of its package (still images, GIFs, videos, and
// what it cannot convert), read from the package's entry table and texture headers by running
// the unpacker's `info --json`; for the other types, what the folder copy brings.
//
// A scene's answer is remembered per folder path until clear_verdict_cache (like the scan's
// records); the unpacker runs on a bounded number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/result.h"

namespace tarnwick {

// At most this many unpacker runs at once in the process, whoever asks.
inline constexpr std::size_t MAX_VERDICT_RUNS = 4;
// At most this many folders in one batch request.
inline constexpr std::size_t MAX_VERDICT_BATCH = 200;
// How many unconvertible textures a verdict names (the count names them all).
inline constexpr std::size_t MAX_GAPS_LISTED = 50;

// The scene part of a verdict from the unpacker's `info --json` answer: "status" ("complete",
// "partial", "failed"), "verdict" ("完整", "部分", "无法提取"), "reason", the counts "entries",
// "textures", "images", "gifs", "videos", the textures it cannot convert ("unconvertible":
// [{"path", "format", "reason"}], "unconvertible_count", "unconvertible_formats") and
// "motion_from_effects" with its "motion_note".
Json scene_verdict_from_info(const Json& info);

// The unpacker that answers for scenes: the one the program ships (static/assets/RePKG.exe of
// the application folder) when it says it is Tarnwick's unpacker, else none (`path` empty).
// `other_tool` is set when the configured RePKG is another program (not that file nor a copy
// of it): the verdict then describes Tarnwick's unpacker, not the configured program, which
// is never run here.
struct VerdictTool {
  std::string path;
  bool other_tool = false;
};
// configured: the RePKG path of the settings (relative: to the application folder; empty: the
// default).
VerdictTool verdict_tool(const std::string& configured);

// The verdict of the project in `dir`; fails when the folder is no project.
Result<Json> project_verdict(const std::string& dir, const VerdictTool& tool);
// The verdicts of several folders, in their order, each {"dir", "success", "data" or "error"};
// the scenes' unpacker runs share MAX_VERDICT_RUNS threads.
Json project_verdicts(const std::vector<std::string>& dirs, const VerdictTool& tool);

// Forgets every remembered verdict and which programs are Tarnwick's unpacker.
void clear_verdict_cache();

}  // namespace tarnwick

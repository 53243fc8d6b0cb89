// Replacing a file's content so that a failure part-way never leaves it truncated.
#pragma once

#include <string>

namespace tarnwick {

// Writes `bytes` to a new temporary file beside `path` and renames it over `path`. An existing
// `path` that could not be written in place (a folder, a read-only or immutable file, a
// read-only mount) is left as it is and the call fails. A link is followed, so its target gets
// the new content. The file keeps its permission bits. True when the new content is in place.
bool replace_file_contents(const std::string& path, const std::string& bytes);

}  // namespace tarnwick

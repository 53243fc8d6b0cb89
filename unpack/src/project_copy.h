// Copies a project's project.json and its preview image next to the extracted files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os_file.h"

namespace unpack {

struct CopyResult {
  size_t copied = 0;
  size_t skipped = 0;
  std::vector<std::string> errors;
};

// The folder a package's project files are looked for in.
fs::path input_folder_of(const fs::path& input, const fs::file_status& st);

// Copies project.json (name matched without regard to case) and the preview it names
// in "preview", else preview.jpg, from folder into output. A preview name that is not
// a plain file name is not followed. Lines go to print.
CopyResult copy_project_files(const fs::path& folder, const fs::path& output, bool overwrite,
                              const std::function<void(const std::string&)>& print);

}  // namespace unpack

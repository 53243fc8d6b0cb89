// The extract and info commands.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "os_file.h"

namespace unpack {

struct ExtractOptions {
  bool convert_tex = false;               // -t
  bool copy_project = false;              // -c
  bool overwrite = false;                 // --overwrite
  unsigned threads = 0;                   // texture converters; 0: one per core
  uint64_t memory_budget = 384ull << 20;  // textures held at once (a few large ones)
};

struct ExtractSummary {
  size_t entries = 0;       // entries written
  size_t skipped = 0;       // files left alone because they existed
  size_t entry_errors = 0;  // entries refused or not written
  size_t textures_converted = 0;
  size_t textures_failed = 0;
  std::vector<std::string> failures;  // "path: reason" of failed textures
  bool package_error = false;         // a package could not be read
};

// Extracts the package at input (or every .pkg directly inside a folder input, or
// converts a single .tex) into output. Progress goes to out, errors to err, one per
// line. Returns the exit status: 0, or 1 when a package cannot be read or a file
// cannot be written.
int run_extract(const fs::path& input, const fs::path& output, const ExtractOptions& opts,
                std::ostream& out, std::ostream& err, ExtractSummary* summary = nullptr);

// Lists a package's entries, or a texture, with what -t would make of each texture; with
// json, the same facts as one JSON object on one line (also when the input cannot be read:
// then {"input", "kind", "error"} and status 1).
int run_info(const fs::path& input, std::ostream& out, std::ostream& err, bool json = false);

}  // namespace unpack

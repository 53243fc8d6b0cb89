// The facts of a failed scene extraction that a bug report needs: the workshop item, the
// package's magic and entry count, the entry the tool failed on with its header fields, the
// tool and its version. The page turns them, with the reason, into one block of text.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"
#include "backend/scanner.h"

namespace tarnwick {

struct PackageEntry {
  std::string name;
  std::uint32_t offset = 0;  // from the first byte after the entry table
  std::uint32_t length = 0;
};

// A package's header: its magic, its entry count and (with_entries) its table. Nothing when the
// file cannot be read or is no package (a magic or a name longer than a package ever has, a
// table past its end or of more than 8 MiB of names).
struct PackageHeader {
  std::string magic;
  std::uint32_t entry_count = 0;
  std::vector<PackageEntry> entries;
  std::uint64_t data_start = 0;
};
std::optional<PackageHeader> read_package_header(const std::string& path, bool with_entries = true);

// The header of a texture entry of the package at `path` ({"magic", "info_magic", "format",
// "flags", "texture_width", "texture_height", "image_width", "image_height", ...}, as far as the
// entry holds them), read from the entry's own bytes; null when none can be read.
Json entry_texture_header(const std::string& path, const PackageHeader& pkg,
                          const PackageEntry& entry);
// The same from the package's open stream (several entries, one open).
Json entry_texture_header(std::istream& package, const PackageHeader& pkg,
                          const PackageEntry& entry);
// Whether an entry name ends in ".tex" in any case.
bool is_texture_entry(const std::string& name);

// {"workshop_id", "title", "package": {"path", "magic", "entries", "size"} or null,
//  "entry": {"name", "offset", "length", "header": {...}} or null, "tool": {"path", "version"}}.
// The failing entry is the first entry of the package that one of `error_lines` names; a texture's
// header gives its magics, format, flags and sizes.
Json scene_problem(const ProjectRecord& record, const std::string& tool_path,
                   const std::string& tool_version, const std::vector<std::string>& error_lines);

// The first line that `tool --version` prints within a few seconds, or empty.
std::string tool_version(const std::string& tool_path);

}  // namespace tarnwick

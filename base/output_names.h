// The names of project output folders: by workshop id (the project's own folder name), by
// title, or by title and id. A title name is valid on NTFS, exFAT and ext4 whatever system
// forms it, and two projects of one run never get names that a case-blind or normalising file
// system would take for one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class OutputNames { Id, Title, TitleId };

// "id", "title", "title_id"; nothing for any other text.
std::optional<OutputNames> output_names_from(std::string_view text);
const char* output_names_text(OutputNames names);

// A name is cut to at most this many UTF-8 bytes and UTF-16 units (ext4 and NTFS allow 255 of
// each; the rest leaves room for the paths that extraction writes inside the folder).
constexpr std::size_t MAX_NAME_BYTES = 180;
constexpr std::size_t MAX_NAME_UNITS = 100;

// The title as one valid folder name: characters <>:"/\|? * and control characters become "_",
// a reserved Windows device name (CON, CONIN$, COM1, LPT¹, ...: with any extension) gets a
// leading "_", the length is cut at a character boundary, trailing dots and spaces go. Empty
// when nothing is left (an empty or all-dots title).
std::string safe_name(std::string_view title);

// "{name} ({id})", the name cut so that the whole fits the limits.
std::string name_with_id(std::string_view name, std::string_view id);

// What a project's output folder name is formed from.
struct NameSource {
  std::string title;        // may be empty
  std::string workshop_id;  // may be empty (a local project)
  std::string dir_name;     // the project's own folder name, never empty
  // The name of the output folder that earlier runs made for this project (found by its
  // record), kept whatever the title says now.
  std::optional<std::string> existing;
};

// The output folder name of each project, in order. By id it is the project's folder name, as
// it always was. By title, a project keeps its existing folder; the others get the title (or
// title and id) name, with the workshop id added where it would clash, by case or Unicode
// normalisation, with another project of the run or a name in `in_use` (folders of the output
// folder that belong to none of these projects). An empty title gives the id.
std::vector<std::string> output_folder_names(OutputNames mode,
                                             const std::vector<NameSource>& projects,
                                             const std::vector<std::string>& in_use);

}  // namespace tarnwick

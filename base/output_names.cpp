#include "base/output_names.h"

#include <map>
#include <set>

#include "base/ascii.h"
#include "base/unicode_text.h"
#include "base/utf8.h"

namespace tarnwick {

namespace {

bool is_forbidden(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// The longest prefix of whole code points within both limits.
std::string cut(std::string_view text, std::size_t max_bytes, std::size_t max_units) {
  std::size_t units = 0, end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i;
    const char32_t cp = next_code_point(text, next);
    units += utf16_units(cp);
    if (next > max_bytes || units > max_units) break;
    end = i = next;
  }
  return std::string(text.substr(0, end));
}

void trim_trailing_dots_and_spaces(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// Windows opens a device, not a file, for these stems, whatever the extension.
bool is_reserved(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  trim_trailing_dots_and_spaces(stem);
  stem = ascii_lower(stem);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
      stem == "conout$")
    return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0))
    return false;
  const std::string digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string id_of(const NameSource& p) {
  std::string id = safe_name(p.workshop_id);
  return id.empty() ? p.dir_name : id;
}

std::string preferred(OutputNames mode, const NameSource& p) {
  const std::string title = safe_name(p.title);
  if (title.empty()) return id_of(p);
  return mode == OutputNames::TitleId ? name_with_id(title, id_of(p)) : title;
}

}  // namespace

std::optional<OutputNames> output_names_from(std::string_view text) {
  if (text == "id") return OutputNames::Id;
  if (text == "title") return OutputNames::Title;
  if (text == "title_id") return OutputNames::TitleId;
  return std::nullopt;
}

const char* output_names_text(OutputNames names) {
  switch (names) {
    case OutputNames::Title:
      return "title";
    case OutputNames::TitleId:
      return "title_id";
    case OutputNames::Id:
      break;
  }
  return "id";
}

std::string safe_name(std::string_view title) {
  std::string name;
  for (std::size_t i = 0; i < title.size();) {
    const char32_t cp = next_code_point(title, i);
    append_utf8(name, is_forbidden(cp) ? U'_' : cp);
  }
  // A leading dot hides the folder on POSIX systems, and names such as ".tarnwick-old-…" are
  // the program's own leftovers, which later runs put back or remove.
  name.erase(0, name.find_first_not_of('.'));
  trim_trailing_dots_and_spaces(name);
  if (name.empty()) return name;
  if (is_reserved(name)) name = "_" + name;
  name = cut(name, MAX_NAME_BYTES, MAX_NAME_UNITS);
  trim_trailing_dots_and_spaces(name);
  return name;
}

std::string name_with_id(std::string_view name, std::string_view id) {
  const std::string suffix = " (" + std::string(id) + ")";
  std::size_t suffix_units = 0;
  for (std::size_t i = 0; i < suffix.size();)
    suffix_units += utf16_units(next_code_point(suffix, i));
  if (suffix.size() >= MAX_NAME_BYTES || suffix_units >= MAX_NAME_UNITS)
    return cut(id, MAX_NAME_BYTES, MAX_NAME_UNITS);
  std::string head = cut(name, MAX_NAME_BYTES - suffix.size(), MAX_NAME_UNITS - suffix_units);
  trim_trailing_dots_and_spaces(head);
  return head + suffix;
}

std::vector<std::string> output_folder_names(OutputNames mode,
                                             const std::vector<NameSource>& projects,
                                             const std::vector<std::string>& in_use) {
  std::vector<std::string> names(projects.size());
  if (mode == OutputNames::Id) {
    for (std::size_t i = 0; i < projects.size(); ++i) names[i] = projects[i].dir_name;
    return names;
  }
  std::set<std::string> taken;
  for (const auto& n : in_use) taken.insert(caseless_key(n));
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].existing) {
      names[i] = *projects[i].existing;
      taken.insert(caseless_key(names[i]));
    }
  }
  // How many new names of this run share each key: a shared one adds the id to all of them,
  // so that which project comes first does not decide which keeps the bare title.
  std::map<std::string, int> wanted;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].existing) continue;
    names[i] = preferred(mode, projects[i]);
    ++wanted[caseless_key(names[i])];
  }
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].existing) continue;
    const std::string key = caseless_key(names[i]);
    if (wanted[key] > 1 || taken.count(key)) {
      const std::string id = id_of(projects[i]);
      if (names[i] != id && mode == OutputNames::Title) names[i] = name_with_id(names[i], id);
    }
    // Still taken (one id twice, or a name in use that already ends in the id): count on.
    const std::string base = names[i];
    for (int n = 2; taken.count(caseless_key(names[i])); ++n)
      names[i] = name_with_id(base, std::to_string(n));
    taken.insert(caseless_key(names[i]));
  }
  return names;
}

}  // namespace tarnwick

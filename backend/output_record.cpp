/*
 * Keeps a small JSON record in each project output folder and uses it to match scanned projects to
 * the folders of earlier runs. Planning folder names by title and asking for statuses both start
 * from existing_outputs, which reads the records of one output folder and indexes them by source
 * folder and by workshop id. Whether an output is current is found by walking the source files
 * again and comparing their count, total size and newest time with the recorded ones, along with
 * the shaping options. Nothing is cached between calls, so the disk is read anew each time.
 */
#include "backend/output_record.h"

#include <chrono>
#include <filesystem>
#include <set>

#include "backend/output_check.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "platform/atomic_file.h"
#include "platform/dir_listing.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

// A record is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t MAX_RECORD_BYTES = 64 * 1024;

// The epoch of the file clock is left to the standard library, so the time is moved to the system
// clock before counting; a raw count would not be nanoseconds since 1970.
std::int64_t unix_nanoseconds(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

std::string record_path(const std::string& project_output_dir) {
  return join_path(project_output_dir, OUTPUT_RECORD_NAME);
}

}  // namespace

// Size and time are both fetched before anything is added, so a file that fails on either is left
// out of all three numbers. A missing or empty folder gives three zeros. Files of 10 and 30 bytes
// give files 2 and size 40; deleting the older one keeps the newest time but changes the other
// two.
SourceState source_state(const std::string& dir_path) {
  SourceState state;
  std::error_code ec;
  fs::recursive_directory_iterator it(fs_path(dir_path),
                                      fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // A separate code for the single file, because an error in `ec` ends the whole walk.
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const auto size = it->file_size(e);
    if (e) continue;
    const auto time = fs::last_write_time(it->path(), e);
    if (e) continue;
    ++state.files;
    state.size += size;
    state.newest_modified = std::max(state.newest_modified, unix_nanoseconds(time));
  }
  return state;
}

Json record_to_json(const OutputRecord& r) {
  Json j = Json::object();
  j["sourceFolder"] = r.source_folder;
  j["workshopId"] = r.workshop_id;
  j["newestModified"] = r.source.newest_modified;
  j["sourceSize"] = r.source.size;
  j["sourceFiles"] = r.source.files;
  j["version"] = r.version;
  j["options"] = r.options;
  return j;
}

// The source folder and the three source numbers must be present with the right type, and a
// negative size or count is refused. Workshop id, version and options may be missing; options that
// are not an object are left as an empty one.
std::optional<OutputRecord> record_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const Json folder = member_or(j, "sourceFolder", nullptr);
  const Json modified = member_or(j, "newestModified", nullptr);
  const Json size = member_or(j, "sourceSize", nullptr);
  const Json files = member_or(j, "sourceFiles", nullptr);
  if (!folder.is_string() || !modified.is_number_integer() || !size.is_number_unsigned() ||
      !files.is_number_unsigned())
    return std::nullopt;
  OutputRecord r;
  r.source_folder = folder.get<std::string>();
  r.workshop_id = text_or(member_or(j, "workshopId", ""));
  r.source = {modified.get<std::int64_t>(), size.get<std::uint64_t>(), files.get<std::uint64_t>()};
  r.version = text_or(member_or(j, "version", ""));
  const Json options = member_or(j, "options", Json::object());
  if (options.is_object()) r.options = options;
  return r;
}

std::optional<OutputRecord> read_output_record(const std::string& project_output_dir) {
  std::string bytes;
  if (read_whole_file(record_path(project_output_dir), bytes, MAX_RECORD_BYTES))
    return std::nullopt;
  // An exception from parsing becomes "no record", so one damaged file does not stop
  // existing_outputs from going through the other folders.
  try {
    return record_from_json(parse_json(bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<> write_output_record(const std::string& project_output_dir, const OutputRecord& record) {
  const std::string path = record_path(project_output_dir);
  if (auto ec = replace_file_contents(path, dump_json(record_to_json(record))))
    return cause_of(ec, project_output_dir);
  return {};
}

Result<> remove_output_record(const std::string& project_output_dir) {
  std::error_code ec;
  // A file that was not there leaves `ec` clear and only makes fs::remove return false, so `ec`
  // alone decides about failure.
  fs::remove(fs_path(record_path(project_output_dir)), ec);
  if (ec) return cause_of(ec, project_output_dir);
  return {};
}

// The result holds the same three keys whatever comes in, null for a missing option, so two
// results can be compared with ==. Other options drop out here and cannot make an output outdated.
Json shaping_options(const Json& options) {
  Json shaping = Json::object();
  for (const char* key : {"convertTex", "copyProject", "copyPreview"})
    shaping[key] = member_or(options, key, nullptr);
  return shaping;
}

bool record_is_current(const OutputRecord& record, const SourceState& now, const Json& options) {
  return record.source == now && shaping_options(record.options) == shaping_options(options);
}

namespace {

// symlink_status does not follow links, so a link to an empty folder is not taken for one. An
// error also gives false, which keeps the name in use for the planner.
bool is_empty_folder(const std::string& dir) {
  std::error_code ec;
  const fs::path at = fs_path(dir);
  return fs::is_directory(fs::symlink_status(at, ec)) && fs::is_empty(at, ec) && !ec;
}

}  // namespace

ExistingOutputs existing_outputs(const std::string& output_dir) {
  ExistingOutputs outputs;
  std::vector<DirEntry> entries;
  list_dir(output_dir, entries);
  for (const auto& entry : entries) {
    // Files and links are listed too, since they also occupy a name; only real folders are
    // searched for a record.
    outputs.names.push_back(entry.name);
    if (!entry.is_dir || entry.is_link) continue;
    const auto record = read_output_record(join_path(output_dir, entry.name));
    if (!record) continue;
    // emplace keeps the first entry: if two folders record the same source, the one listed first
    // is found.
    outputs.by_source.emplace(record->source_folder, entry.name);
    if (!record->workshop_id.empty())
      outputs.by_workshop_id.emplace(record->workshop_id, entry.name);
  }
  return outputs;
}

std::vector<std::string> plan_output_folders(OutputNames mode,
                                             const std::vector<ProjectRecord>& records,
                                             const std::string& output_dir) {
  std::vector<NameSource> sources;
  sources.reserve(records.size());
  for (const auto& r : records)
    sources.push_back({optional_text(r.title).value_or(""),
                       optional_text(r.workshop_id).value_or(""), r.dir_name, std::nullopt});
  // By id the contents of the output folder play no part, so it is not read.
  if (mode == OutputNames::Id) return output_folder_names(mode, sources, {});

  const ExistingOutputs outputs = existing_outputs(output_dir);
  std::set<std::string> claimed;
  auto claim = [&](NameSource& s, const std::map<std::string, std::string>& by,
                   const std::string& key) {
    // The order of the tests matters: a folder is marked as claimed only when this project really
    // takes it.
    if (s.existing || key.empty()) return;
    auto it = by.find(key);
    if (it != by.end() && claimed.insert(it->second).second) s.existing = it->second;
  };
  // All source folders are matched before any workshop id. In a single pass, a copy of a workshop
  // item early in the list could take by id the folder that belongs to a later record by its exact
  // source path.
  for (std::size_t i = 0; i < records.size(); ++i)
    claim(sources[i], outputs.by_source, records[i].dir_path);
  for (auto& s : sources) claim(s, outputs.by_workshop_id, s.workshop_id);
  // An empty folder holds nothing to keep apart (a scene that failed leaves one): a project of
  // that name may have it, rather than a new name beside it on every run.
  std::vector<std::string> in_use;
  for (const auto& name : outputs.names)
    if (!claimed.count(name) && !is_empty_folder(join_path(output_dir, name)))
      in_use.push_back(name);
  return output_folder_names(mode, sources, in_use);
}

namespace {

// Whether the shaping options named in `wanted` (any may be missing) are those of the record.
bool options_match(const Json& made, const Json& wanted) {
  // Unlike record_is_current, a missing or null option in `wanted` is passed over: {"convertTex":
  // true} compares that one option, and null compares none.
  if (!wanted.is_object()) return true;
  const Json shaping = shaping_options(wanted);
  for (const auto& [key, value] : shaping.items())
    if (!value.is_null() && value != member_or(made, key, nullptr)) return false;
  return true;
}

}  // namespace

std::vector<OutputStatus> output_statuses(const std::vector<ProjectRecord>& records,
                                          const std::string& output_dir, const Json& options) {
  const ExistingOutputs outputs = existing_outputs(output_dir);
  const std::set<std::string> names(outputs.names.begin(), outputs.names.end());
  std::vector<OutputStatus> statuses(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ProjectRecord& r = records[i];
    std::optional<std::string> name;
    if (auto it = outputs.by_source.find(r.dir_path); it != outputs.by_source.end())
      name = it->second;
    const std::string id = optional_text(r.workshop_id).value_or("");
    if (auto it = outputs.by_workshop_id.find(id);
        !name && !id.empty() && it != outputs.by_workshop_id.end())
      name = it->second;
    // Last resort for an output without a usable record; it then has nothing to compare and comes
    // out as "outdated".
    if (!name && names.count(r.dir_name)) name = r.dir_name;
    if (!name) continue;
    OutputStatus& status = statuses[i];
    status.dir = join_path(output_dir, *name);
    const auto made = read_output_record(status.dir);
    // The tests run from cheap to costly: without a record the source tree is not walked at all.
    const bool current =
        made && made->source == source_state(r.dir_path) && options_match(made->options, options);
    status.state = current ? "current" : "outdated";
  }
  return statuses;
}

}  // namespace tarnwick

#include "backend/project_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "backend/file_actions.h"
#include "backend/folder_copy.h"
#include "backend/output_check.h"
#include "backend/output_record.h"
#include "backend/problem_report.h"
#include "backend/task_messages.h"
#include "base/ascii.h"
#include "base/media_types.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "platform/error_text.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "tarnwick_version.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;
namespace msg = task_messages;

bool is_white(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The text without white space (ASCII and Unicode spaces) at either end. The tool's output is
// valid UTF-8 by the time it is trimmed (decode_child_output checks it).
std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (!is_white(next_code_point(s, i))) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

// A cut stream is decoded up to its last whole line, so a character split by the cut does not
// make the whole output undecodable.
std::string_view kept_part(const std::string& bytes, bool cut) {
  if (!cut) return bytes;
  std::size_t nl = bytes.rfind('\n');
  return nl == std::string::npos ? std::string_view() : std::string_view(bytes).substr(0, nl + 1);
}

Result<std::string> decoded(const std::string& bytes, bool cut) {
  auto text = decode_child_output(kept_part(bytes, cut));
  if (!text) return failure(msg::output_undecodable(child_output_charset()));
  return std::move(*text);
}

std::string seconds_text(std::chrono::milliseconds limit) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(limit.count()) / 1000.0);
  return buf;
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs_path(path), ec);
}

bool is_one_of(const std::vector<FileIdentity>& ids, const FileIdentity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether `id` is one of the project folders of the task's scan (kept sorted).
bool is_project_folder(const std::vector<FileIdentity>& projects, const FileIdentity& id) {
  return std::binary_search(projects.begin(), projects.end(), id);
}

// Why the project output folder must not be used for `source`: it is that folder, lies inside
// it or contains it (so deleting or filling it would harm the project itself), or it is the
// folder of another project of the input (an output folder set to the input folder, where two
// projects share a folder name).
std::optional<Message> overlap_reason(const std::string& source, const std::string& target,
                                      const std::vector<FileIdentity>& projects) {
  switch (overlap_of(target, source)) {
    case Overlap::Same:
      return msg::same_folder(target);
    case Overlap::Inside:
      return msg::inside_folder(target);
    case Overlap::Holds:
      return msg::contains_folder(target, source);
    case Overlap::None:
      break;
  }
  if (auto id = file_identity(target); id && is_project_folder(projects, *id))
    return msg::another_project(target);
  return std::nullopt;
}

bool preview_outside_project(const ProjectRecord& pkg_file) {
  return pkg_file.preview_path && !lies_within(*pkg_file.preview_path, pkg_file.dir_path);
}

// The tool's command line for one package: "extract", the chosen flags, the output folder.
std::vector<std::string> tool_arguments(const std::string& repkg_path,
                                        const ExtractOptions& options,
                                        const std::string& project_output_dir,
                                        const std::string& package) {
  std::vector<std::string> args = {repkg_path, "extract"};
  if (options.convert_tex) args.push_back("-t");
  if (options.copy_project) args.push_back("-c");
  if (options.overwrite) args.push_back("--overwrite");
  // Absolute, so that no operand can be read as an option ("--overwrite/1/scene.pkg").
  args.push_back("-o");
  args.push_back(absolute_path(project_output_dir));
  args.push_back(absolute_path(package));
  return args;
}

std::string joined(const std::vector<std::string>& args) {
  std::string command;
  for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
  return command;
}

// Logs a project's failure and gives it as its reason.
void fail(ProjectJob& job, const Message& line, const std::string& detail = "") {
  job.log("error", line, detail);
  job.failed(line, detail);
}

// Logs why the tool did not run to its end; true when it did.
bool tool_exited(ProjectJob& job, const RunResult& run) {
  switch (run.status) {
    case RunStatus::NotFound:
      fail(job, msg::tool_not_found(job.settings.repkg_path));
      return false;
    case RunStatus::TimedOut:
      fail(job, msg::tool_timed_out(seconds_text(job.settings.repkg_timeout)));
      return false;
    case RunStatus::Stopped:
      job.log("warning", msg::tool_stopped());
      job.failed(msg::reason_stopped());
      return false;
    case RunStatus::StartFailed: {
      const Failure cause = cause_of(run.error, job.settings.repkg_path);
      fail(job, msg::scene_failed(cause.message), cause.detail);
      return false;
    }
    case RunStatus::Exited:
      break;
  }
  return true;
}

// The trimmed, non-empty lines of a tool's output.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  for (const auto& piece : split_lines(trim(text))) {
    std::string line = trim(piece);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// A failed run: each line of its error output, how it crashed, whether its output was cut. The
// item's one reason is a known cause named in any line (a read-only target fails every entry
// before the tool gives up), else the crash, else the first line; all lines are its detail.
void log_tool_failure(ProjectJob& job, const RunResult& run, const std::vector<std::string>& lines,
                      const Message& cut_note) {
  std::string all;
  for (const auto& line : lines) {
    job.log("error", msg::tool_error_line(line));
    all += (all.empty() ? "" : "\n") + line;
  }
  if (!run.crash.empty()) job.log("error", msg::tool_crashed(run.crash));
  if (run.err_cut) job.log("warning", cut_note);
  for (const auto& line : lines) {
    if (auto known = known_cause_in(line)) {
      job.failed(*known, all);
      return;
    }
  }
  if (!run.crash.empty())
    job.failed(msg::tool_crashed(run.crash), all);
  else if (!lines.empty())
    job.failed(msg::tool_failed(lines.front()), all);
}

// A successful run: every output line goes to the report, the ones about writing and success
// to the log as well.
void log_tool_output(ProjectJob& job, const RunResult& run, const std::string& out,
                     const Message& cut_note) {
  for (const auto& line : output_lines(out)) {
    read_unpack_counts(line, job.report);
    const std::string lower = ascii_lower(line);
    if (contains(lower, "extracting") || contains(lower, "writing"))
      job.log("debug", msg::tool_output_line(line));
    else if (contains(lower, "success") || contains(lower, "complete"))
      job.log("success", msg::tool_output_line(line));
  }
  if (run.out_cut) job.log("warning", cut_note);
}

// The files of a folder, each with its size and modification time: what the tool found there.
using FolderState = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

FolderState folder_state(const std::string& dir) {
  FolderState state;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fs_path(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    state[utf8_path(it->path())] = {it->file_size(e), it->last_write_time(e)};
  }
  return state;
}

// Whether a tool that ended with status 0 did anything: by the unpacker's own count (written or
// skipped entries), and by the files it left in the project output folder.
enum class ToolWork { Wrote, AllThere, Nothing };

ToolWork tool_work(const ProjectJob& job, const ProjectRecord& pkg_file, const FolderState& before,
                   const std::string& project_output_dir) {
  // A package that holds no entries has nothing to write.
  if (pkg_file.path != pkg_file.dir_path) {
    if (auto pkg = read_package_header(pkg_file.path, false); pkg && pkg->entry_count == 0)
      return ToolWork::Wrote;
  }
  const auto& written = job.report.entries_written;
  const auto& skipped = job.report.entries_skipped;
  const bool counted = written && skipped;
  if (counted && *written > 0) return ToolWork::Wrote;
  if (counted && *skipped > 0) return ToolWork::AllThere;
  // No count, or a count of nothing at all: the files left in the folder decide.
  if (folder_state(project_output_dir) != before) return ToolWork::Wrote;
  // Nothing changed: every file was there from an earlier run, or the tool did nothing at all.
  return before.empty() ? ToolWork::Nothing : ToolWork::AllThere;
}

std::vector<std::string> error_lines_of(const RunResult& run) {
  auto err = decode_child_output(kept_part(run.err, run.err_cut));
  return err ? output_lines(*err) : std::vector<std::string>{};
}

// Why what stands at the project output folder must not be replaced by a fresh copy: a link
// (or junction), anything but a folder, or a folder that holds the project in any form (the
// project's folder, or a folder holding it, met anywhere below it, as a bind mount would put it
// there) or one of the folders no removal may take.
Refusal replaceable_by(const std::string& source, const std::string& target,
                       const std::vector<FileIdentity>& projects) {
  const std::vector<FileIdentity> source_holders = holder_identities(source);
  const Refusal user_folders = protected_folders();
  return [=](const FileIdentity& id) {
    if (is_one_of(source_holders, id)) return msg::target_holds_source(target, source);
    if (is_project_folder(projects, id)) return msg::target_holds_project(target);
    return user_folders(id);
  };
}

Result<> check_replaceable(const Refusal& refuse, const std::string& target) {
  if (is_link(target)) return failure(msg::link_not_removed(target));
  std::error_code ec;
  if (!fs::is_directory(fs_path(target), ec)) return failure(msg::target_not_folder(target));
  if (std::string why = refused_in_tree(target, refuse); !why.empty()) return cause_in_text(why);
  return {};
}

// Removes what interrupted copies of this project left in the output folder.
void remove_leftovers(const std::string& output, const std::string& name) {
  std::error_code ec;
  std::vector<std::string> found;
  for (fs::directory_iterator it(fs_path(output), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = utf8_path(it->path().filename());
    if (is_leftover_of(entry, name)) found.push_back(entry);
  }
  // An overwrite cut between its two renames left the old output aside and nothing under the
  // project's name: that old output is put back, never removed as a leftover.
  std::error_code exists_ec;
  if (!fs::exists(fs::symlink_status(fs_path(join_path(output, name)), exists_ec))) {
    for (auto it = found.begin(); it != found.end(); ++it) {
      if (!is_old_output_of(*it, name) || rename_in(output, *it, name)) continue;
      found.erase(it);
      break;
    }
  }
  const Refusal keep = protected_folders();
  for (const auto& entry : found) remove_tree(join_path(output, entry), keep);
}

void discard(const std::string& path) { remove_tree(path, protected_folders()); }

const std::vector<FileIdentity>& project_folders_of(const ProjectJob& job) {
  static const std::vector<FileIdentity> none;
  return job.settings.project_folders ? *job.settings.project_folders : none;
}

// A link of the project that its copy left out: logged and named in the project's report.
void link_left_out(ProjectJob& job, const std::string& link) {
  job.log("warning", msg::link_left_out(link));
  job.report.links_left_out.push_back(link);
}

// Counts a running tool for as long as it lives.
struct ChildCount {
  explicit ChildCount(std::atomic<int>* count) : count(count) {
    if (count) ++*count;
  }
  ~ChildCount() {
    if (count) --*count;
  }
  ChildCount(const ChildCount&) = delete;
  ChildCount& operator=(const ChildCount&) = delete;
  std::atomic<int>* count;
};

// The tool's run for one scene; `tool_lines` gets the tool's error lines.
bool run_scene_tool(ProjectJob& job, std::vector<std::string>& tool_lines) {
  const ProjectRecord& pkg_file = job.record;
  const JobSettings& settings = job.settings;
  try {
    const auto output = project_output_dir(settings.output_dir, job.output_name);
    if (!output) {
      fail(job, msg::scene_failed(output.error()), output.detail());
      return false;
    }
    const std::string& target = output.value();
    // The tool writes into the project output folder: never into the project itself, and never
    // through a link to somewhere else.
    if (auto reason = overlap_reason(pkg_file.dir_path, target, project_folders_of(job))) {
      fail(job, msg::scene_failed(*reason));
      return false;
    }
    if (is_link(target)) {
      fail(job, msg::scene_failed(msg::link_not_written(target)));
      return false;
    }
    fs::create_directories(fs_path(target));
    const FolderState before = folder_state(target);

    const auto args = tool_arguments(settings.repkg_path, job.options(), target, pkg_file.path);
    job.log("debug", msg::command_line(joined(args)));
    job.log("debug", msg::output_to(target));
    RunLimits limits;
    limits.timeout = settings.repkg_timeout;
    limits.stop = settings.stop;
    limits.program = settings.program;
    RunResult run;
    {
      const ChildCount counted(settings.children);
      run = run_process(args, limits);
    }
    if (!tool_exited(job, run)) return false;
    tool_lines = error_lines_of(run);

    const auto out = decoded(run.out, run.out_cut);
    const auto err = out ? decoded(run.err, run.err_cut) : out;
    if (!err) {
      fail(job, msg::scene_failed(err.error()), err.detail());
      return false;
    }
    const Message cut_note = msg::output_cut(limits.max_capture >> 20);
    if (run.exit_code != 0) {
      log_tool_failure(job, run, output_lines(err.value()), cut_note);
      return false;
    }
    log_tool_output(job, run, out.value(), cut_note);

    // Looked at before the preview copy, which would put a file there itself.
    switch (tool_work(job, pkg_file, before, target)) {
      case ToolWork::Nothing:
        fail(job, msg::scene_failed(msg::nothing_written()));
        return false;
      case ToolWork::AllThere:
        job.skipped = true;
        break;
      case ToolWork::Wrote:
        break;
    }
    if (settings.options.copy_preview) copy_additional_preview(job, target);
    return true;
  } catch (const std::exception& e) {
    // Only the standard library's file-system calls throw here.
    const Failure cause = cause_of(e);
    fail(job, msg::scene_failed(cause.message), cause.detail);
    return false;
  }
}

// Sets up the project's output folder; true when the project needs no work because its output
// is current (logged and reported as skipped).
bool output_is_current(ProjectJob& job) {
  const ExtractOptions& options = job.settings.options;
  job.replace = false;
  std::error_code ec;
  job.output_existed = fs::exists(fs_path(job.output_dir), ec);
  if (!options.only_changed || !job.output_existed || is_link(job.output_dir)) return false;
  const auto made = read_output_record(job.output_dir);
  if (made && made->source_folder == job.record.dir_path &&
      record_is_current(*made, source_state(job.record.dir_path), options.to_json())) {
    job.log("info", msg::unchanged_skipped());
    job.skipped = true;
    return true;
  }
  job.log("debug", msg::changed_replaced());
  job.replace = true;
  return false;
}

// Before a project writes into an existing output folder, its old record goes: an output left
// half-made by a failure or a kill must never pass for current.
void forget_output_record(const ProjectJob& job) {
  if (!job.output_existed || is_link(job.output_dir)) return;
  // A record that cannot be removed is not reported: the project's own steps go on.
  if (job.record.is_scene || job.options().overwrite) (void)remove_output_record(job.output_dir);
}

// After a successful project: the record of what the output was made from. Written only where
// this run made the output whole (a new folder, or one replaced); an output that was left in
// place or merged into keeps no record of this run, and its old one is gone (removed before
// the work began), so it never passes for current.
void record_output(ProjectJob& job) {
  const ExtractOptions& options = job.settings.options;
  // Under overwrite a skipped scene is one whose files were all there already: whole, so it
  // gets its record too.
  if (!job.options().overwrite && (job.skipped || job.output_existed)) return;
  // With both options at their defaults the output folders hold what they always held.
  if (!options.only_changed && options.output_names == OutputNames::Id) return;
  OutputRecord made;
  made.source_folder = job.record.dir_path;
  made.workshop_id = optional_text(job.record.workshop_id).value_or("");
  made.source = source_state(job.record.dir_path);
  made.version = TARNWICK_VERSION;
  made.options = options.to_json();
  if (const auto written = write_output_record(job.output_dir, made); !written)
    job.log("warning", msg::record_not_written(written.error()));
}

std::vector<std::string> texts_of(const std::vector<Message>& lines) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const Message& m : lines) texts.push_back(m.text);
  return texts;
}

// The error lines of a project, for its reason: the first ones and, once there are many, the
// last ones.
void keep_error(ProjectJob& job, const LogEntry& entry) {
  constexpr std::size_t FIRST = 40, LAST = 40;
  Message line{entry.key, entry.params, entry.message};
  if (job.errors.size() < FIRST + LAST) {
    job.errors.push_back(std::move(line));
    return;
  }
  ++job.errors_dropped;
  job.errors.erase(job.errors.begin() + FIRST);
  job.errors.push_back(std::move(line));
}

}  // namespace

std::string ToolVersion::of(const std::string& tool_path) {
  std::lock_guard lock(mutex_);
  if (!version_) version_ = tool_version(tool_path);
  return *version_;
}

Result<std::string> project_output_dir(const std::string& output_dir, const std::string& name) {
  if (!is_plain_name(name)) return failure(msg::bad_folder_name(name));
  return join_path(absolute_path(output_dir), name);
}

ProjectJob::ProjectJob(JobSettings settings_in, ProjectRecord record_in, std::string output_name_in,
                       ItemReport report_in)
    : settings(std::move(settings_in)),
      record(std::move(record_in)),
      output_name(output_name_in.empty() ? record.dir_name : std::move(output_name_in)),
      output_dir(join_path(settings.output_dir, output_name)),
      report(std::move(report_in)) {}

void ProjectJob::log(const std::string& level, const Message& message, const std::string& detail) {
  auto entry = make_log_entry(level, message, detail);
  if (level == "error") keep_error(*this, *entry);
  lines.push_back(std::move(entry));
}

void ProjectJob::failed(const Message& why, const std::string& detail) {
  if (!reason) reason = failure(bounded_message(why), bounded_detail(detail));
}

ExtractOptions ProjectJob::options() const {
  ExtractOptions now = settings.options;
  now.overwrite = now.overwrite || replace;
  return now;
}

bool run_project(ProjectJob& job) {
  if (output_is_current(job)) return true;
  forget_output_record(job);
  const bool ok = job.record.is_scene ? extract_scene(job) : copy_project(job);
  if (ok) record_output(job);
  return ok;
}

void settle_outcome(ProjectJob& job, bool ok, bool stopped) {
  ItemReport& item = job.report;
  if (!ok) {
    item.outcome = "failed";
    // One sentence: the reason a step gave, else the error lines it logged.
    Message why;
    if (job.reason) {
      why = job.reason->message;
      item.reason_detail = job.reason->detail;
    } else if (const std::string lines =
                   reason_from_lines(texts_of(job.errors), job.errors_dropped);
               !lines.empty()) {
      why = msg::reason_lines(lines, job.errors, job.errors_dropped, MAX_REASON_BYTES);
    } else {
      why = stopped ? msg::reason_stopped() : msg::reason_unknown();
    }
    why.text = reason_from_lines({why.text});
    item.reason = why.text;
    item.reason_message = std::move(why);
  } else if (job.skipped) {
    item.outcome = "skipped";
  } else if (item.type != "scene") {
    item.outcome = item.warning ? "copied_with_warning" : "copied";
  } else {
    // Nothing written and something left alone: every file was already there.
    const bool all_present = item.entries_written && *item.entries_written == 0 &&
                             item.entries_skipped && *item.entries_skipped > 0;
    item.outcome = all_present ? "skipped" : "extracted";
  }
}

Result<> put_in_place(ProjectJob& job, const std::string& output, const std::string& part,
                      const std::string& name, const Refusal* replacing) {
  const std::string target = join_path(output, name);
  const std::string old = aside_name("old", name);
  if (replacing) {
    if (auto ec = rename_in(output, name, old)) {
      discard(join_path(output, part));
      return failure(msg::target_not_removed(target, cause_of(ec, target).message));
    }
  }
  if (auto ec = rename_in(output, part, name)) {
    if (replacing) rename_in(output, old, name);
    discard(join_path(output, part));
    return failure(cause_of(ec, target).message);
  }
  if (!replacing) return {};
  const Removal removal = remove_tree(join_path(output, old), *replacing);
  if (removal) {
    const std::string kept = join_path(output, old);
    job.log("warning",
            msg::old_copy_kept(kept, removal.refused.empty() ? cause_of(removal.error, kept).message
                                                             : plain_text(removal.refused)));
  }
  return {};
}

bool extract_scene(ProjectJob& job) {
  std::vector<std::string> tool_lines;
  const bool ok = run_scene_tool(job, tool_lines);
  if (!ok) {
    try {
      const std::string& tool = job.settings.repkg_path;
      const std::string version =
          job.settings.tool_version ? job.settings.tool_version->of(tool) : tool_version(tool);
      job.report.problem = scene_problem(job.record, tool, version, tool_lines);
    } catch (const std::exception&) {
      // The project has failed already; a bug report without its facts is no further harm.
    }
  }
  return ok;
}

namespace {

// Logs a copy's failure and gives it as the project's reason.
bool fail_copy(ProjectJob& job, const Failure& cause) {
  fail(job, msg::copy_failed(cause.message), cause.detail);
  return false;
}

// Copies the project's folder aside under `part` of `output`. A copy that could not begin, or
// that missed a file, is removed again and the project's failure logged.
bool copy_aside(ProjectJob& job, const std::string& output, const std::string& part) {
  CopyResult copied;
  try {
    copied = copy_tree(job.record.dir_path, join_path(output, part));
  } catch (const std::exception&) {
    // Only running out of memory throws here: nothing half-made stays aside.
    discard(join_path(output, part));
    throw;
  }
  if (copied.error) {
    discard(join_path(output, part));
    return fail_copy(job, cause_in_text(copied.error.text));
  }
  for (const auto& link : copied.left_out) link_left_out(job, link);
  if (copied.failures.empty()) return true;
  discard(join_path(output, part));
  // One reason: the first failure whose cause is known, named in plain words, with the whole
  // list as the detail; else the list itself in the log and its first failure as the reason.
  const auto& failures = copied.failures;
  const std::string all = describe_copy_failures(failures);
  std::optional<Message> known;
  for (const auto& f : failures)
    if ((known = known_cause_in(f.reason))) break;
  const Message reason =
      known ? *known : msg::system_error(failures.front().source + ": " + failures.front().reason);
  if (known)
    job.log("error", msg::copy_failed(*known), all);
  else
    job.log("error", msg::copy_failed(msg::system_error(all)));
  job.failed(msg::copy_failed(reason), all);
  return false;
}

}  // namespace

bool copy_project(ProjectJob& job) {
  const ProjectRecord& pkg_file = job.record;
  try {
    const std::string& name = job.output_name;
    const auto planned = project_output_dir(job.settings.output_dir, name);
    if (!planned) return fail_copy(job, planned.why());
    const std::string& target_dir = planned.value();
    if (auto reason = overlap_reason(pkg_file.dir_path, target_dir, project_folders_of(job))) {
      fail(job, msg::copy_failed(*reason));
      return false;
    }

    const std::string output = parent_path(target_dir);
    remove_leftovers(output, name);
    const fs::path target = fs_path(target_dir);
    const bool replacing = fs::exists(fs::symlink_status(target));
    const Refusal refuse = replaceable_by(pkg_file.dir_path, target_dir, project_folders_of(job));
    if (replacing) {
      if (!job.options().overwrite) {
        job.log("warning", msg::target_exists_skipped());
        job.skipped = true;
        return true;
      }
      job.log("debug", msg::target_exists_replaced());
      if (const auto replaceable = check_replaceable(refuse, target_dir); !replaceable)
        return fail_copy(job, replaceable.why());
    }

    job.log("debug", msg::copying_folder(pkg_file.dir_path));
    job.log("debug", msg::output_to(target_dir));
    // Built aside and renamed into place only when whole: a copy cut short never stands under
    // the project's name, where a later run would take it for finished.
    const std::string part = aside_name("part", name);
    if (!copy_aside(job, output, part)) return false;
    if (const auto placed = put_in_place(job, output, part, name, replacing ? &refuse : nullptr);
        !placed)
      return fail_copy(job, placed.why());

    job.log("info", msg::copied_files(count_entries(target_dir)));
    // A video project without its video file is copied as it is, with a warning.
    if (pkg_file.is_video && !(pkg_file.video_file && is_file(*pkg_file.video_file))) {
      const Message warning = msg::video_missing(pkg_file.dir_path);
      job.log("warning", warning);
      job.report.warning = bounded_message(warning);
    }
    return true;
  } catch (const std::exception& e) {
    // Only the standard library's file-system calls throw here.
    return fail_copy(job, cause_of(e));
  }
}

std::optional<std::string> find_preview_image(const ProjectRecord& pkg_file) {
  if (pkg_file.preview_path && !preview_outside_project(pkg_file) &&
      is_file(*pkg_file.preview_path))
    return pkg_file.preview_path;
  // A scene project without a package has its folder as its path: look inside that folder,
  // not beside it.
  const std::string folder =
      pkg_file.path == pkg_file.dir_path ? pkg_file.dir_path : parent_path(pkg_file.path);
  std::vector<std::string> stems = {
      "preview", strip_extension(pkg_file.name), "thumb", "thumbnail", "cover", "icon"};
  for (const auto& stem : stems) {
    for (std::string_view ext : EXTRACTED_PREVIEW_EXTENSIONS) {
      std::string candidate = join_path(folder, stem + std::string(ext));
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

bool copy_additional_preview(ProjectJob& job, const std::string& project_output_dir) {
  const ProjectRecord& pkg_file = job.record;
  // A "preview" that leads out of the project is passed over; the search goes on as without one.
  if (preview_outside_project(pkg_file))
    job.log("warning", msg::preview_outside(*pkg_file.preview_path));
  const auto preview = find_preview_image(pkg_file);
  if (!preview) {
    job.log("debug", msg::preview_not_found());
    return false;
  }
  const std::string file_name = last_component(*preview);
  const std::string ext = ascii_lower(extension_of(file_name));
  const auto not_copied = [&](const Failure& cause) {
    job.log("warning", msg::preview_failed(cause.message), cause.detail);
    return false;
  };
  try {
    if (!fs::exists(fs_path(project_output_dir))) {
      job.log("warning", msg::output_dir_missing(project_output_dir));
      return false;
    }
    // Read from the project folder without leaving it: a preview that is a link out of the
    // project is left out like any such link of a copy, before anything of it is looked at.
    const auto names = names_below(*preview, pkg_file.dir_path);
    bool inside = names && !names->empty();
    if (inside) {
      std::string preview_file, project_folder;
      if (auto ec = resolve_path(*preview, preview_file)) return not_copied(cause_of(ec, *preview));
      if (auto ec = resolve_path(pkg_file.dir_path, project_folder))
        return not_copied(cause_of(ec, pkg_file.dir_path));
      inside = lies_within(preview_file, project_folder);
    }
    if (!inside) {
      link_left_out(job, *preview);
      return false;
    }
    std::string relative;
    for (const auto& n : *names) relative = relative.empty() ? n : join_path(relative, n);
    const std::string target = join_path(project_output_dir, file_name);
    if ((ext == ".jpg" || ext == ".jpeg") && fs::exists(fs_path(target))) {
      if (fs::file_size(fs_path(*preview)) == fs::file_size(fs_path(target))) {
        job.log("debug", msg::preview_present(file_name));
        return true;
      }
      if (!job.options().overwrite) {
        job.log("debug", msg::preview_different_kept());
        return true;
      }
    }
    if (const CopyError copied = copy_file_from(pkg_file.dir_path, relative, target); copied) {
      if (copied.error != PlatformError::outside_folder)
        return not_copied(cause_in_text(copied.text));
      link_left_out(job, *preview);
      return false;
    }
    job.log("info", msg::preview_copied(file_name));
    return true;
  } catch (const std::exception& e) {
    // Only the standard library's file-system calls throw here.
    return not_copied(cause_of(e));
  }
}

}  // namespace tarnwick

// The output folder of each item of a run: its name (by the outputNames option, found again by
// the record of an earlier run), whether its output is still current (the onlyChanged option),
// and the record written once the output is complete.
#include <filesystem>

#include "backend/executor.h"
#include "backend/output_check.h"
#include "backend/output_record.h"
#include "backend/task_messages.h"
#include "base/paths.h"
#include "platform/file_ops.h"
#include "tarnwick_version.h"

namespace tarnwick {

namespace msg = task_messages;

std::string RePKGExecutor::output_folder_name(const PkgFile& pkg_file) const {
  return item_output_name_.empty() ? pkg_file.dir_name : item_output_name_;
}

ExtractOptions RePKGExecutor::item_options() const {
  ExtractOptions now = options;
  now.overwrite = options.overwrite || item_replace_;
  return now;
}

void RePKGExecutor::plan_output_folders(const std::vector<PkgFile>& records) {
  output_names_ = tarnwick::plan_output_folders(options.output_names, records, output_dir);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < records.size() && i < report_.items.size(); ++i)
    report_.items[i].output_dir = join_path(output_dir, output_names_[i]);
}

// Sets up the item's output folder; true when the item needs no work because its output is
// current (logged and reported as skipped).
bool RePKGExecutor::output_is_current(std::size_t index, const PkgFile& record) {
  item_output_name_ = output_names_.at(index);
  item_output_dir_ = join_path(output_dir, item_output_name_);
  item_replace_ = false;
  std::error_code ec;
  item_output_existed_ = std::filesystem::exists(fs_path(item_output_dir_), ec);
  if (!options.only_changed || !item_output_existed_ || is_link(item_output_dir_)) return false;
  const auto made = read_output_record(item_output_dir_);
  if (made && made->source_folder == record.dir_path &&
      record_is_current(*made, source_state(record.dir_path), options.to_json())) {
    add_log("info", msg::unchanged_skipped());
    item_skipped();
    return true;
  }
  add_log("debug", msg::changed_replaced());
  item_replace_ = true;
  return false;
}

// Before an item writes into an existing output folder, its old record goes: an output left
// half-made by a failure or a kill must never pass for current.
void RePKGExecutor::forget_output_record(const PkgFile& record) {
  if (!item_output_existed_ || is_link(item_output_dir_)) return;
  if (record.is_scene || item_options().overwrite) remove_output_record(item_output_dir_);
}

// After a successful item: the record of what the output was made from. Written only where this
// run made the output whole (a new folder, or one replaced); an output that was left in place
// or merged into keeps no record of this run, and its old one is gone (removed before the work
// began), so it never passes for current.
void RePKGExecutor::record_output(const PkgFile& record) {
  bool skipped;
  {
    std::lock_guard lock(mutex_);
    skipped = item_was_skipped_;
  }
  // Under overwrite a skipped scene is one whose files were all there already: whole, so it
  // gets its record too.
  if (!item_options().overwrite && (skipped || item_output_existed_)) return;
  // With both options at their defaults the output folders hold what they always held.
  if (!options.only_changed && options.output_names == OutputNames::id) return;
  OutputRecord made;
  made.source_folder = record.dir_path;
  made.workshop_id = optional_text(record.workshop_id).value_or("");
  made.source = source_state(record.dir_path);
  made.version = TARNWICK_VERSION;
  made.options = options.to_json();
  if (auto ec = write_output_record(item_output_dir_, made))
    add_log("warning", msg::record_not_written(cause_of(ec, item_output_dir_).message));
}

}  // namespace tarnwick

// The steps of one project run on their own, outside a task, each on a job made the way a task
// makes it; the lines of every step run so far, in order.
#pragma once

#include <string>
#include <utility>

#include "backend/project_job.h"

namespace tarnwick::testing {

class ProjectSteps {
 public:
  ProjectSteps(std::string output_dir, std::string tool, ExtractOptions options = {})
      : settings{std::move(output_dir), std::move(tool), options} {}

  bool extract_scene(const ProjectRecord& record) { return step(record, tarnwick::extract_scene); }
  bool copy_project(const ProjectRecord& record) { return step(record, tarnwick::copy_project); }
  bool copy_additional_preview(const ProjectRecord& record, const std::string& project_output_dir) {
    return step(record, [&](ProjectJob& job) {
      return tarnwick::copy_additional_preview(job, project_output_dir);
    });
  }
  std::optional<std::string> find_preview_image(const ProjectRecord& record) const {
    return tarnwick::find_preview_image(record);
  }

  JobSettings settings;
  LogList lines;

 private:
  template <typename Step>
  bool step(const ProjectRecord& record, Step&& run) {
    ProjectJob job(settings, record);
    const bool ok = run(job);
    lines.insert(lines.end(), job.lines.begin(), job.lines.end());
    return ok;
  }
};

}  // namespace tarnwick::testing

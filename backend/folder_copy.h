// The copy of a project's folder as the task reports it; the copy itself is the platform's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace tarnwick {

// The failures of a folder copy as one error text: source, target and reason of each, the first
// MAX_LISTED_FAILURES of them, then the count of the rest (a log line must stay small).
std::string describe_copy_failures(const std::vector<CopyFailure>& failures);

constexpr std::size_t MAX_LISTED_FAILURES = 100;

// A project's copy is built aside, under ".tarnwick-part-{name}-{digits}" in the output folder,
// and renamed to its name only when whole; the folder it replaces waits as
// ".tarnwick-old-{name}-{digits}" until the new one is in place. No scan lists these names.
inline constexpr const char* ASIDE_PREFIX = ".tarnwick-";
std::string aside_name(const char* kind, const std::string& name);

// Whether `entry` is a folder name this program uses while it copies.
bool is_aside_name(const std::string& entry);

// Whether `entry` is what an earlier, interrupted copy of the project `name` left behind.
bool is_leftover_of(const std::string& entry, const std::string& name);

// Whether `entry` is the old output of the project `name` that an overwrite moved aside.
bool is_old_output_of(const std::string& entry, const std::string& name);

}  // namespace tarnwick

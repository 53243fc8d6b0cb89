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

}  // namespace tarnwick

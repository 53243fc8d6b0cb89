// What the service and its tool launcher (tarnwick-launch, POSIX) agree on: the launcher's
// command line, the descriptors it is given and the reports it writes back.
//
//   tarnwick-launch SERVICE_PID path|fd TOOL_ARGV...
//
// SERVICE_PID is the process that starts it: the launcher ends at once when that is not its
// parent. "path" runs TOOL_ARGV[0] as a path, "fd" the open program file on LAUNCH_PROGRAM_FD
// (TOOL_ARGV[0] is then only the name the tool sees). The tool's standard streams are the
// launcher's 0 to 2; the launcher reports on LAUNCH_REPORT_FD in records of two ints:
// {LAUNCH_STARTED, the tool's process ID} once the tool runs or {LAUNCH_START_FAILED, errno},
// then {LAUNCH_TOOL_ENDED, wait status}. The tool leads a process group of its own.
#pragma once

namespace tarnwick {

inline constexpr const char* LAUNCHER_NAME = "tarnwick-launch";

inline constexpr int LAUNCH_REPORT_FD = 3;
inline constexpr int LAUNCH_PROGRAM_FD = 4;
// Descriptors from here on are never the launcher's to keep.
inline constexpr int LAUNCH_FIRST_FREE_FD = 5;

enum LaunchReport : int {
  LAUNCH_STARTED = 1,
  LAUNCH_START_FAILED = 2,
  LAUNCH_TOOL_ENDED = 3,
};

}  // namespace tarnwick

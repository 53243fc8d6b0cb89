// One Tarnwick per user: a start finds the running one through the lock file in the user's
// data folder and hands itself over to it.
#pragma once

#include <string>

namespace tarnwick {

enum class HandOver {
  First,     // no other instance runs: this one holds the lock now (or none could be had)
  Done,      // the running one was asked and answered; this start has nothing more to do
  NoAnswer,  // one holds the lock but does not answer (see `failure`)
};

// A running instance gets this long to write its port and answer.
inline constexpr double INSTANCE_ANSWER_SECONDS = 10.0;

// Takes the lock in `folder`, or, when another process holds it, asks that one to show
// itself: in desktop mode its window comes forward, or a new page of it opens in the browser
// where the system refuses; in web mode its address is printed. What was done is printed as
// one line. On NoAnswer, `pid` is the process id that the lock file names ("?" when none).
HandOver hand_over_to_running(const std::string& folder, bool desktop, std::string& pid);

// Writes this run's port and mode into the lock file, once the service answers.
void announce_instance(int port, const std::string& mode);

}  // namespace tarnwick

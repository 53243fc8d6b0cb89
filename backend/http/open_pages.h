// The pages that are open: each holds the log stream ("/api/logs") open while it shows, so the
// streams tell whether anyone still looks at the service (browser mode ends when no one does).
#pragma once

#include <chrono>

namespace tarnwick {

// Held by each open log stream for as long as its client stays connected.
class OpenPage {
 public:
  OpenPage();
  ~OpenPage();
  OpenPage(const OpenPage&) = delete;
  OpenPage& operator=(const OpenPage&) = delete;
};

// How many log streams are open now.
int open_page_count();

// How long no log stream has been open: zero while one is, else the time since the last one
// closed, or since the start of the program when none was ever opened.
std::chrono::steady_clock::duration time_without_pages();

}  // namespace tarnwick

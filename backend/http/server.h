// Port search and the two ways of running the service: web mode and desktop mode.
#pragma once

#include <stdexcept>
#include <string>

#include "backend/http/service.h"

namespace tarnwick {

inline constexpr int DEFAULT_PORT = 5000;
inline constexpr int MAX_PORT_RETRY = 10;
inline constexpr const char* HOST = "127.0.0.1";

// No free port among the ones tried; what() is the console line.
struct PortSearchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when an IPv4 socket cannot be bound at host:port (no address-reuse option is set).
bool is_port_in_use(const std::string& host, int port);

// The first free port from `start`, trying MAX_PORT_RETRY ports; throws PortSearchError.
int find_available_port(const std::string& host = HOST, int start = DEFAULT_PORT);

// Runs the service on 127.0.0.1 at the port until it stops; false when it could not listen.
bool start_server(Service& app, int port);

// How a run starts, from the command line.
struct StartOptions {
  int port = 0;                 // the port asked for; 0: the first free from DEFAULT_PORT
  std::string instance_folder;  // where the one-instance lock lives; empty: no such check
};

// Web mode: the instance check, the port, the address on the console, the service on this
// thread until Ctrl+C or SIGTERM. Returns the exit status; a start-up failure is said on
// stderr and in the log file.
int start_web(Service& app, const StartOptions& options = {});

// Desktop mode: the instance check, the service on a background thread and the window on
// this one. Ends the process when the window closes or start-up fails; a failure is also
// shown in a dialog where one can be. Where the window component is missing but the pages can
// open in the default browser (Windows without Edge), they open there, and the program ends
// once no page of it has been open for BROWSER_IDLE_SECONDS or "退出" is chosen in a page.
[[noreturn]] void start_gui(Service& app, const StartOptions& options = {});

inline constexpr int BROWSER_IDLE_SECONDS = 30;

// The port for a run: `asked` when it is free (else PortSearchError), or the port search.
int choose_port(int asked);

// True as soon as `url` answers with a success status; false once `timeout` seconds have passed.
bool wait_for_server(const std::string& url, double timeout = 5.0, double interval = 0.1);

}  // namespace tarnwick

// Socket facilities that differ between operating systems.
#pragma once

#include <string>

namespace tarnwick {

// Binds a plain IPv4 TCP socket (no address-reuse option) to host:port and closes it again.
// True when the bind succeeded.
bool try_bind_ipv4(const std::string& host, int port);

}  // namespace tarnwick

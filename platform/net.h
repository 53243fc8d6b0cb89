// Socket facilities that differ between operating systems.
#pragma once

#include <string>

namespace tarnwick {

// Binds an IPv4 TCP socket to host:port and closes it again. True when the bind succeeded:
// no socket is bound or listening there. Connections in TIME_WAIT do not count.
bool try_bind_ipv4(const std::string& host, int port);

}  // namespace tarnwick

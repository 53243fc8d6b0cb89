// Who is at the other end of a local TCP connection: the account that owns the peer's socket
// (Linux), or the user of the process that owns it (Windows), compared with this process's own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One end of a TCP connection: an IPv6 address (IPv4 as ::ffff:a.b.c.d) and a port.
struct Endpoint {
  std::array<std::uint8_t, 16> addr{};
  int port = 0;
  bool operator==(const Endpoint&) const = default;
};

// The address text ("127.0.0.1", "::1") and port as an endpoint; nothing for another text.
std::optional<Endpoint> endpoint_of(const std::string& ip, int port);

enum class PeerOwner { Same, Other, Unknown };

// The owner of the socket at `peer`, connected to this process at `service`: Same when it is
// this process's account, Other for another one, Unknown when no such socket is found (a peer
// on another machine, or one that has gone).
PeerOwner peer_owner(const Endpoint& service, const Endpoint& peer);

// True when this process runs as root (Linux); always false on Windows.
bool runs_as_root();

// The pieces of the check, kept apart so that tests can hand them their own tables.

// One row of a table of TCP sockets with its owner: a uid (Linux) or a process ID (Windows).
struct SocketRow {
  Endpoint local;
  Endpoint remote;
  std::uint64_t owner = 0;
};

// The rows of /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (true); lines it cannot read are
// left out.
std::vector<SocketRow> parse_proc_net_tcp(std::string_view text, bool ipv6);

// The owner of the peer's socket among `rows`: the row whose local end is `peer` and whose
// remote end is `service`.
std::optional<std::uint64_t> peer_row_owner(const std::vector<SocketRow>& rows,
                                            const Endpoint& service, const Endpoint& peer);

// The verdict from a table: the peer's row, its owner's account (`account_of`, nothing when
// it cannot be told) against `own_account`.
PeerOwner owner_from_table(
    const std::vector<SocketRow>& rows, const Endpoint& service, const Endpoint& peer,
    const std::function<std::optional<std::string>(std::uint64_t)>& account_of,
    const std::string& own_account);

}  // namespace tarnwick

/*
 * Tells whether the account at the peer's end of a local TCP connection is this process's
 * effective one. One netlink query asks the kernel for the peer's socket, and its answer picks the
 * path: a uid is compared at once, and a definite absence gives Unknown. Only when the query
 * itself fails are both /proc tables read, joined and handed to owner_from_table. Accounts are
 * compared as decimal uid text, the form that function takes.
 */
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/peer_owner.h"

namespace tarnwick {

namespace {

bool is_v4(const Endpoint& e) {
  static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(e.addr.data(), prefix, 12) == 0;
}

void put_address(const Endpoint& e, __be32* out) {
  if (is_v4(e))
    std::memcpy(out, e.addr.data() + 12, 4);
  else
    std::memcpy(out, e.addr.data(), 16);
}

enum class Lookup { Found, Missing, Failed };

// Asks the kernel for exactly the peer's socket (sock_diag, no dump): the cost does not grow
// with the number of sockets on the machine.
Lookup netlink_owner(const Endpoint& service, const Endpoint& peer, std::uint64_t& uid) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Lookup::Failed;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = is_v4(peer) ? AF_INET : AF_INET6;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = htons(static_cast<std::uint16_t>(peer.port));
  msg.req.id.idiag_dport = htons(static_cast<std::uint16_t>(service.port));
  // The socket sought is the peer's own, so its source is the peer and its destination the
  // service. Swapped, they would name this process's end.
  put_address(peer, msg.req.id.idiag_src);
  put_address(service, msg.req.id.idiag_dst);
  // Without this marker the kernel would compare the zeroed cookie with the socket's own and
  // refuse the match.
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Lookup result = Lookup::Failed;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    do n = ::recv(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    // A failed or empty receive skips the loop and leaves Failed, which sends the caller to the
    // tables.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, n);
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // ENOENT means the kernel looked and found no such socket; other errors, such as an
        // unsupported query, say nothing about the peer.
        result = err->error == -ENOENT ? Lookup::Missing : Lookup::Failed;
        break;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        uid = diag->idiag_uid;
        result = Lookup::Found;
        break;
      }
    }
  }
  ::close(fd);
  return result;
}

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The same from the socket tables of /proc, where the kernel has no sock_diag for TCP.
std::vector<SocketRow> proc_rows() {
  auto rows = parse_proc_net_tcp(read_text("/proc/net/tcp"), false);
  auto rows6 = parse_proc_net_tcp(read_text("/proc/net/tcp6"), true);
  rows.insert(rows.end(), rows6.begin(), rows6.end());
  return rows;
}

}  // namespace

PeerOwner peer_owner(const Endpoint& service, const Endpoint& peer) {
  const std::string own = std::to_string(::geteuid());
  auto account = [](std::uint64_t uid) -> std::optional<std::string> {
    return std::to_string(uid);
  };
  std::uint64_t uid = 0;
  switch (netlink_owner(service, peer, uid)) {
    case Lookup::Found:
      return std::to_string(uid) == own ? PeerOwner::Same : PeerOwner::Other;
    case Lookup::Missing:
      return PeerOwner::Unknown;
    case Lookup::Failed:
      break;
  }
  return owner_from_table(proc_rows(), service, peer, account, own);
}

bool runs_as_root() { return ::geteuid() == 0; }

}  // namespace tarnwick

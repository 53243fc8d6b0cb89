/*
 * Tells whether the peer of a connection runs under a given account, by finding the peer's own
 * socket in the text of a /proc/net/tcp table. Addresses from that table and from ordinary text
 * are brought to one 16-byte form, IPv4 as ::ffff:a.b.c.d, so that endpoints compare directly.
 * parse_proc_net_tcp makes the rows and endpoint_of the two ends to look for; owner_from_table
 * then joins them and has the caller's function turn the row's owner into an account. A missing
 * row or account gives Unknown, not Other.
 */
#include "platform/peer_owner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

namespace {

bool parse_dotted(const std::string& ip, std::array<std::uint8_t, 16>& out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  out = {0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0xff,
         0xff,
         static_cast<std::uint8_t>(a),
         static_cast<std::uint8_t>(b),
         static_cast<std::uint8_t>(c),
         static_cast<std::uint8_t>(d)};
  return true;
}

// RFC 4291 text form, with "::" and an optional dotted IPv4 tail.
bool parse_ipv6(std::string ip, std::array<std::uint8_t, 16>& out) {
  // A scope such as "%eth0" is dropped, as the table's addresses carry none.
  if (auto pct = ip.find('%'); pct != std::string::npos) ip.resize(pct);
  // Groups before "::" collect in head and those after it in tail; the zeros between are filled in
  // at the end.
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  std::size_t i = 0;
  if (ip.rfind("::", 0) == 0) {
    gap = true;
    i = 2;
  }
  while (i < ip.size()) {
    std::size_t end = ip.find(':', i);
    std::string part = ip.substr(i, end == std::string::npos ? std::string::npos : end - i);
    auto& into = gap ? tail : head;
    if (part.find('.') != std::string::npos) {
      std::array<std::uint8_t, 16> v4;
      if (end != std::string::npos || !parse_dotted(part, v4)) return false;
      into.push_back(static_cast<std::uint16_t>(v4[12] << 8 | v4[13]));
      into.push_back(static_cast<std::uint16_t>(v4[14] << 8 | v4[15]));
      break;
    }
    if (part.empty() || part.size() > 4) return false;
    char* stop;
    unsigned long v = std::strtoul(part.c_str(), &stop, 16);
    if (*stop) return false;
    into.push_back(static_cast<std::uint16_t>(v));
    if (end == std::string::npos) break;
    i = end + 1;
    // A second colon right here is the "::", which may occur once.
    if (i < ip.size() && ip[i] == ':') {
      if (gap) return false;
      gap = true;
      ++i;
    }
  }
  const std::size_t n = head.size() + tail.size();
  // At most eight groups also keeps the resize below from cutting off part of head.
  if (n > 8 || (!gap && n != 8)) return false;
  std::vector<std::uint16_t> words = head;
  // For "fe80::1", head grows to seven words (fe80 and six zeros) and tail adds the eighth, 1.
  words.resize(8 - tail.size(), 0);
  words.insert(words.end(), tail.begin(), tail.end());
  for (std::size_t w = 0; w < 8; ++w) {
    out[2 * w] = static_cast<std::uint8_t>(words[w] >> 8);
    out[2 * w + 1] = static_cast<std::uint8_t>(words[w] & 0xff);
  }
  return true;
}

// A 32-bit word of /proc/net/tcp: printed as a number in the machine's byte order, so its
// bytes in memory order are the address bytes.
bool hex_word(std::string_view text, std::uint8_t* out) {
  if (text.size() != 8) return false;
  char buf[9];
  std::memcpy(buf, text.data(), 8);
  buf[8] = 0;
  char* stop;
  unsigned long v = std::strtoul(buf, &stop, 16);
  if (*stop) return false;
  const auto word = static_cast<std::uint32_t>(v);
  // On a little-endian machine "0100007F" is stored as the bytes 7F 00 00 01, which is 127.0.0.1.
  std::memcpy(out, &word, 4);
  return true;
}

// "0100007F:1F90" (or 32 hex digits for IPv6) as an endpoint.
std::optional<Endpoint> proc_endpoint(std::string_view text, bool ipv6) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view addr = text.substr(0, colon);
  Endpoint e;
  if (ipv6) {
    if (addr.size() != 32) return std::nullopt;
    // The byte order applies within each 32-bit word, so the four words are converted one by one
    // and keep their order.
    for (int w = 0; w < 4; ++w)
      if (!hex_word(addr.substr(8 * w, 8), e.addr.data() + 4 * w)) return std::nullopt;
  } else {
    e.addr[10] = e.addr[11] = 0xff;
    if (!hex_word(addr, e.addr.data() + 12)) return std::nullopt;
  }
  std::string port(text.substr(colon + 1));
  char* stop;
  // Unlike the address, the port is plain hexadecimal: "1F90" is 8080.
  e.port = static_cast<int>(std::strtol(port.c_str(), &stop, 16));
  if (*stop || port.empty()) return std::nullopt;
  return e;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::optional<Endpoint> endpoint_of(const std::string& ip, int port) {
  Endpoint e;
  e.port = port;
  // Neither parser writes to its output before the whole text has passed, so a failed first try
  // leaves nothing behind for the second.
  if (parse_dotted(ip, e.addr) || parse_ipv6(ip, e.addr)) return e;
  return std::nullopt;
}

// Lines that do not parse are skipped; the table's title line goes this way, since "local_address"
// has no colon. The rows hold values, not views, so they may outlive the text.
std::vector<SocketRow> parse_proc_net_tcp(std::string_view text, bool ipv6) {
  std::vector<SocketRow> rows;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    const auto f = fields_of(line);
    if (f.size() < 8) continue;
    auto local = proc_endpoint(f[1], ipv6);
    auto remote = proc_endpoint(f[2], ipv6);
    if (!local || !remote) continue;
    std::string uid(f[7]);
    char* stop;
    unsigned long long owner = std::strtoull(uid.c_str(), &stop, 10);
    if (*stop) continue;
    rows.push_back({*local, *remote, owner});
  }
  return rows;
}

std::optional<std::uint64_t> peer_row_owner(const std::vector<SocketRow>& rows,
                                            const Endpoint& service, const Endpoint& peer) {
  for (const auto& row : rows)
    if (row.local == peer && row.remote == service) return row.owner;
  return std::nullopt;
}

PeerOwner owner_from_table(
    const std::vector<SocketRow>& rows, const Endpoint& service, const Endpoint& peer,
    const std::function<std::optional<std::string>(std::uint64_t)>& account_of,
    const std::string& own_account) {
  const auto owner = peer_row_owner(rows, service, peer);
  if (!owner) return PeerOwner::Unknown;
  const auto account = account_of(*owner);
  if (!account) return PeerOwner::Unknown;
  return *account == own_account ? PeerOwner::Same : PeerOwner::Other;
}

}  // namespace tarnwick

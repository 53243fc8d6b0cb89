#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/peer_owner.h"

namespace tarnwick {

namespace {

bool is_v4(const Endpoint& e) {
  static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(e.addr.data(), prefix, 12) == 0;
}

Endpoint v4_endpoint(DWORD addr, DWORD port) {
  Endpoint e;
  e.addr[10] = e.addr[11] = 0xff;
  std::memcpy(e.addr.data() + 12, &addr, 4);  // network byte order, as the table holds it
  e.port = ntohs(static_cast<u_short>(port));
  return e;
}

Endpoint v6_endpoint(const UCHAR* addr, DWORD port) {
  Endpoint e;
  std::memcpy(e.addr.data(), addr, 16);
  e.port = ntohs(static_cast<u_short>(port));
  return e;
}

// The system's table of TCP sockets of one family with their owning process IDs.
std::vector<SocketRow> tcp_rows(bool ipv6) {
  std::vector<SocketRow> rows;
  const ULONG family = ipv6 ? AF_INET6 : AF_INET;
  DWORD size = 0;
  std::unique_ptr<char[]> buf;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  for (int tries = 0; tries < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++tries) {
    buf.reset(size ? new char[size] : nullptr);
    rc = GetExtendedTcpTable(buf.get(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (rc != NO_ERROR || !buf) return rows;
  if (ipv6) {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf.get());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const auto& r = t->table[i];
      rows.push_back({v6_endpoint(r.ucLocalAddr, r.dwLocalPort),
                      v6_endpoint(r.ucRemoteAddr, r.dwRemotePort), r.dwOwningPid});
    }
  } else {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.get());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const auto& r = t->table[i];
      rows.push_back({v4_endpoint(r.dwLocalAddr, r.dwLocalPort),
                      v4_endpoint(r.dwRemoteAddr, r.dwRemotePort), r.dwOwningPid});
    }
  }
  return rows;
}

// The user SID of a process's token as text ("S-1-5-21-…"); nothing when it cannot be read.
std::optional<std::string> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::string> sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    std::unique_ptr<char[]> info(new char[size]);
    LPSTR text = nullptr;
    if (GetTokenInformation(token, TokenUser, info.get(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

std::optional<std::string> user_of_process(std::uint64_t pid) {
  if (pid == 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return std::nullopt;
  auto sid = token_user(process);
  CloseHandle(process);
  return sid;
}

const std::string& own_user() {
  static const std::string sid = token_user(GetCurrentProcess()).value_or("");
  return sid;
}

// Wine runs every program as the one host account and its tables name no owning process;
// there the host's own socket tables (drive Z: is the host's root) tell who owns the peer.
bool under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

PeerOwner host_peer_owner(const Endpoint& service, const Endpoint& peer) {
  auto rows = parse_proc_net_tcp(read_text("Z:\\proc\\net\\tcp"), false);
  auto rows6 = parse_proc_net_tcp(read_text("Z:\\proc\\net\\tcp6"), true);
  rows.insert(rows.end(), rows6.begin(), rows6.end());
  // This process's account there: the owner of the service's end of the same connection.
  const auto own = peer_row_owner(rows, peer, service);
  if (!own) return PeerOwner::Unknown;
  auto account = [](std::uint64_t uid) -> std::optional<std::string> {
    return std::to_string(uid);
  };
  return owner_from_table(rows, service, peer, account, std::to_string(*own));
}

}  // namespace

PeerOwner peer_owner(const Endpoint& service, const Endpoint& peer) {
  if (under_wine()) return host_peer_owner(service, peer);
  if (own_user().empty()) return PeerOwner::Unknown;
  return owner_from_table(tcp_rows(!is_v4(peer)), service, peer, user_of_process, own_user());
}

bool runs_as_root() { return false; }

}  // namespace tarnwick

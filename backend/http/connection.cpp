#include "backend/http/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "backend/service_messages.h"
#include "base/ascii.h"
#include "platform/net.h"
#include "platform/peer_owner.h"

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;

// A connection of another account is answered 403 on its first request; it gets a second to
// send it, so that no other account holds the service's connections for long.
constexpr auto FOREIGN_WAIT = std::chrono::seconds(1);

std::chrono::milliseconds head_time_limit(const ConnectionState& state) {
  if (state.same_user == false) return FOREIGN_WAIT;
  return std::chrono::seconds(HEAD_TIME_LIMIT_SECONDS);
}

std::atomic<int> open_count{0};
thread_local ConnectionState* this_connection = nullptr;
// Set on the accepting thread for a connection past the cap, which it answers itself.
thread_local bool refuse_here = false;

// Starts a thread for every connection, so that open event streams never hold back other
// requests, up to the cap. shutdown() waits for all of them: they use the server, which goes
// away next.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    if (open_count.load() >= MAX_CONNECTIONS) {
      // The connection is refused right here: fn is the only way to its socket.
      refuse_here = true;
      fn();
      refuse_here = false;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++active_;
    }
    ++open_count;
    auto run = [this, fn = std::move(fn)] {
      fn();
      --open_count;
      std::lock_guard lock(mutex_);
      --active_;
      idle_.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: serve the connection here rather than drop it
    }
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

// A socket stream whose one-byte reads (the library reads request lines, headers and chunk
// lines a byte at a time, into a buffer without a limit) are counted: past the head's limit,
// or past its time, reading fails and the connection ends, so no line can fill memory.
// What has been received of a connection and not yet read; kept across its requests.
struct ReadBuffer {
  char data[4096];
  std::size_t begin = 0, end = 0;
};

class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(SocketHandle sock, ConnectionState& state, ReadBuffer& buffer, int read_ms,
                int write_ms)
      : sock_(sock), state_(state), buffer_(buffer), read_ms_(read_ms), write_ms_(write_ms) {}

  bool is_readable() const override {
    return buffer_.begin < buffer_.end || wait_socket(sock_, false, read_ms_) > 0;
  }
  bool is_writable() const override {
    return wait_socket(sock_, true, write_ms_) > 0 && socket_alive(sock_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 1 && !count_byte_read()) {
      state_.close_after = true;
      return -1;
    }
    if (buffer_.begin == buffer_.end) {
      if (wait_socket(sock_, false, read_ms_) <= 0) return -1;
      // Large reads go straight to the caller; small ones (the head) through the buffer.
      if (size >= sizeof buffer_.data) return static_cast<ssize_t>(socket_recv(sock_, ptr, size));
      const long long n = socket_recv(sock_, buffer_.data, sizeof buffer_.data);
      if (n <= 0) return static_cast<ssize_t>(n);
      buffer_.begin = 0;
      buffer_.end = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, buffer_.end - buffer_.begin);
    std::memcpy(ptr, buffer_.data + buffer_.begin, n);
    buffer_.begin += n;
    if (size == 1) note_head_byte(*ptr);
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (wait_socket(sock_, true, write_ms_) <= 0) return -1;
    return static_cast<ssize_t>(socket_send(sock_, ptr, size));
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_endpoint(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_endpoint(sock_, false, ip, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

 private:
  bool count_byte_read() {
    ++byte_reads_;
    if (!head_done_)
      return byte_reads_ <= MAX_HEAD_BYTES && Clock::now() - start_ < head_time_limit(state_);
    return byte_reads_ <= MAX_HEAD_BYTES + MAX_CHUNK_LINE_BYTES;
  }

  // The head ends at its first empty line. The start of each line is kept, to see a guard
  // header without a value.
  void note_head_byte(char c) {
    if (head_done_) return;
    if (c == '\n') {
      if (line_length_ == 0) head_done_ = true;
      note_empty_header();
      line_length_ = 0;
      line_.clear();
    } else if (c != '\r') {
      ++line_length_;
      if (line_.size() < 32) line_ += c;
    }
  }

  void note_empty_header() {
    if (line_length_ != line_.size() || !state_.empty_header.empty()) return;
    const std::size_t colon = line_.find(':');
    if (colon == std::string::npos ||
        line_.find_first_not_of(" \t", colon + 1) != std::string::npos)
      return;
    const std::string name = ascii_lower(line_.substr(0, colon));
    for (const char* guarded : {"Origin", "Sec-Fetch-Site", "Host", "Content-Length"})
      if (name == ascii_lower(guarded)) state_.empty_header = guarded;
  }

  SocketHandle sock_;
  ConnectionState& state_;
  ReadBuffer& buffer_;
  int read_ms_;
  int write_ms_;
  Clock::time_point start_ = Clock::now();
  std::size_t byte_reads_ = 0;
  std::size_t line_length_ = 0;
  std::string line_;
  bool head_done_ = false;
};

// Who is at the other end, asked as the connection begins.
bool peer_is_same_user(SocketHandle sock) {
  std::string local_ip, peer_ip;
  int local_port = -1, peer_port = -1;
  socket_endpoint(sock, false, local_ip, local_port);
  socket_endpoint(sock, true, peer_ip, peer_port);
  const auto service = endpoint_of(local_ip, local_port);
  const auto peer = endpoint_of(peer_ip, peer_port);
  return service && peer && peer_owner(*service, *peer) == PeerOwner::Same;
}

struct CurrentConnection {
  explicit CurrentConnection(ConnectionState* state) { this_connection = state; }
  ~CurrentConnection() { this_connection = nullptr; }
};

void answer_too_many(SocketHandle sock) {
  const std::string text = service_messages::too_many_connections().text + "\n";
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(text.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + text;
  drop_pending_input(sock);
  socket_send(sock, answer.data(), answer.size());
  drop_pending_input(sock);
}

}  // namespace

ConnectionState* current_connection() { return this_connection; }

int open_connections() { return open_count.load(); }

GuardedServer::GuardedServer() {
  new_task_queue = [] { return new ThreadPerConnection; };
}

// Waits for the next request of a kept-alive connection, for less time once the service
// holds many connections; false when none came or the service stops.
bool GuardedServer::wait_for_request(socket_t sock, const ConnectionState& state) const {
  const bool busy = open_count.load() > MAX_CONNECTIONS * 3 / 4;
  const auto limit = busy ? std::chrono::milliseconds(250)
                     : state.same_user == false
                         ? std::chrono::milliseconds(FOREIGN_WAIT)
                         : std::chrono::milliseconds(keep_alive_timeout_sec_ * 1000);
  const auto end = Clock::now() + limit;
  while (svr_sock_ != INVALID_SOCKET) {
    const int ready = wait_socket(static_cast<SocketHandle>(sock), false, 100);
    if (ready != 0) return ready > 0;
    if (Clock::now() >= end) return false;
  }
  return false;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const auto handle = static_cast<SocketHandle>(sock);
  if (refuse_here) {
    answer_too_many(handle);
    close_socket(handle);
    return true;
  }
  set_no_delay(handle);
  ConnectionState state;
  state.same_user = peer_is_same_user(handle);
  ReadBuffer buffer;
  CurrentConnection current(&state);
  const int read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
  const int write_ms = static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
  bool ret = false;
  for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
    if (buffer.begin == buffer.end && !wait_for_request(sock, state)) break;
    state.empty_header.clear();
    BoundedStream stream(handle, state, buffer, read_ms, write_ms);
    bool closed = false;
    ret = process_request(stream, count == 1, closed, nullptr);
    if (!ret || closed || state.close_after) break;
  }
  close_socket(handle);
  return ret;
}

}  // namespace tarnwick

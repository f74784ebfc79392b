/*
 * Forwards loopback connections to a target port with a fixed delay, and can cut the first one
 * short with an A-ABORT. The acceptor thread wraps each client in a Connection, where two readers
 * queue chunks stamped with a due time and two writers sleep until then and send. An end chunk
 * closes one direction after everything queued before it. The readers share the count of the
 * peer's P-DATA PDUs and the abort flag. Finished connections are dropped when a new one arrives,
 * the rest by the destructor.
 */
#include "support/link_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>

namespace korva {

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kPduData = 0x04;
// A-ABORT as a peer application sends it: source 0 (service user).
const std::string kAbortPdu("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);

// Nagle's algorithm could hold small writes back and add to the configured delay.
void noDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  noDelay(fd);
  return fd;
}

// Finds where PDUs start in a byte stream read chunk by chunk.
class PduScanner {
 public:
  // Calls onStart(offset, type) for every PDU that starts in chunk; stops
  // early (returning that offset) when onStart returns false, else returns
  // the chunk's size.
  template <typename OnStart>
  size_t scan(const std::string& chunk, OnStart onStart) {
    size_t offset = 0;
    while (offset < chunk.size()) {
      // Both counters are zero only between PDUs, so this byte is a PDU type. Stopping here
      // changes no state.
      if (headerRead_ == 0 && remaining_ == 0 && !onStart(offset, static_cast<unsigned char>(chunk[offset])))
        return offset;
      if (headerRead_ < 6) {
        header_[headerRead_++] = static_cast<unsigned char>(chunk[offset++]);
        if (headerRead_ == 6) {
          // Bytes 2 to 5 give the body length, highest byte first: 00 00 01 00 means 256 bytes to
          // skip. While they are skipped headerRead_ stays at 6.
          remaining_ = (uint32_t{header_[2]} << 24) | (uint32_t{header_[3]} << 16) | (uint32_t{header_[4]} << 8) |
                       header_[5];
          // A PDU without a body ends with its header, so the next byte starts another one.
          if (remaining_ == 0) headerRead_ = 0;
        }
        continue;
      }
      // A body may span chunks: with 100 bytes remaining and 40 left in the chunk, 60 carry over
      // to the next call.
      const size_t take = std::min<size_t>(remaining_, chunk.size() - offset);
      offset += take;
      remaining_ -= take;
      if (remaining_ == 0) headerRead_ = 0;
    }
    return offset;
  }

 private:
  unsigned char header_[6] = {};
  size_t headerRead_ = 0;
  uint64_t remaining_ = 0;
};

}  // namespace

// One forwarded connection: in each direction a reader that stamps chunks
// with their due time and a writer that sends them when due.
struct LinkProxy::Connection {
  // The writer stops at an entry with end set and does not send its bytes.
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    bool end;
  };
  // One way through the proxy. The mutex guards queue and ended, which the reader, the writer and
  // the destructor's thread all touch.
  struct Direction {
    int from = -1;
    int to = -1;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> queue;
    bool ended = false;

    void push(std::string bytes, bool end, std::chrono::milliseconds delay) {
      std::lock_guard<std::mutex> lock(mutex);
      // The first end wins and later pushes are dropped, so the abort, the readers and the
      // destructor can each push one.
      if (ended) return;
      ended = end;
      // The delay counts from each chunk's arrival: with 20 ms, chunks read at 0 and 5 ms are due
      // at 20 and 25 ms, so delays do not add up.
      queue.push_back({Clock::now() + delay, std::move(bytes), end});
      ready.notify_one();
    }
  };

  Connection(int client, int peer, LinkProxyOptions options, bool armed)
      : client_(client), peer_(peer), options_(options), armed_(armed) {
    toPeer_.from = client;
    toPeer_.to = peer;
    toClient_.from = peer;
    toClient_.to = client;
    threads_.emplace_back([this] { readClient(); });
    threads_.emplace_back([this] { readPeer(); });
    threads_.emplace_back([this] { write(toPeer_); });
    threads_.emplace_back([this] { write(toClient_); });
  }

  ~Connection() {
    // Shutting the sockets down wakes readers blocked in read(), and the end chunks release the
    // writers. The descriptors are closed only after the joins, so no thread can use a number that
    // has been given out again.
    shutdown(client_, SHUT_RDWR);
    shutdown(peer_, SHUT_RDWR);
    toPeer_.push("", true, {});
    toClient_.push("", true, {});
    for (std::thread& thread : threads_) thread.join();
    close(client_);
    close(peer_);
  }

  // Each of the four threads counts itself as its last step, so joining them after this hardly
  // waits.
  bool finished() const { return finishedThreads_ == 4; }

 private:
  // Reads until the end; returns the chunk, or empty at the end.
  static std::string readChunk(int fd) {
    char buffer[65536];
    for (;;) {
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count > 0) return std::string(buffer, static_cast<size_t>(count));
      // An interrupted read is retried; other errors count as the end of the stream.
      if (count < 0 && errno == EINTR) continue;
      return std::string();
    }
  }

  void readClient() {
    PduScanner scanner;
    for (;;) {
      std::string chunk = readChunk(client_);
      if (chunk.empty()) break;
      bool abortNow = false;
      const size_t passed = scanner.scan(chunk, [&](size_t, unsigned char type) {
        // With a limit of 2, the client's first P-DATA PDU to start once two from the peer have
        // been counted triggers the abort.
        abortNow = armed_ && type == kPduData && peerDataPdus_ >= options_.abortFirstAfterPeerDataPdus;
        return !abortNow;
      });
      // Bytes before the refused PDU still go to the peer. There may be none, and the writer then
      // sends nothing for this chunk.
      toPeer_.push(chunk.substr(0, passed), false, options_.oneWayDelay);
      if (abortNow) {
        aborted_ = true;
        toClient_.push(kAbortPdu, false, options_.oneWayDelay);
        toClient_.push("", true, options_.oneWayDelay);
        break;
      }
    }
    toPeer_.push("", true, options_.oneWayDelay);
    ++finishedThreads_;
  }

  void readPeer() {
    PduScanner scanner;
    for (;;) {
      std::string chunk = readChunk(peer_);
      if (chunk.empty() || aborted_) break;
      // PDUs are counted on arrival from the peer, which is earlier than the client gets them by
      // the delay.
      scanner.scan(chunk, [&](size_t, unsigned char type) {
        if (type == kPduData) ++peerDataPdus_;
        return true;
      });
      toClient_.push(std::move(chunk), false, options_.oneWayDelay);
    }
    toClient_.push("", true, options_.oneWayDelay);
    ++finishedThreads_;
  }

  void write(Direction& direction) {
    // After a failed send the writer keeps emptying the queue without sending, until the end chunk
    // lets it finish.
    bool broken = false;
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock<std::mutex> lock(direction.mutex);
        direction.ready.wait(lock, [&] { return !direction.queue.empty(); });
        chunk = std::move(direction.queue.front());
        direction.queue.pop_front();
      }
      // The lock is released by now, so the reader can go on queueing during the sleep.
      std::this_thread::sleep_until(chunk.due);
      if (chunk.end) break;
      for (size_t sent = 0; !broken && sent < chunk.bytes.size();) {
        // MSG_NOSIGNAL turns a closed receiver into an error; SIGPIPE would by default end the
        // test process.
        const ssize_t count = send(direction.to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) broken = true;
        else sent += static_cast<size_t>(count);
      }
    }
    // Only the sending side is closed, so the receiver sees the end of the stream while the other
    // direction can go on.
    shutdown(direction.to, SHUT_WR);
    ++finishedThreads_;
  }

  int client_;
  int peer_;
  LinkProxyOptions options_;
  bool armed_;
  std::atomic<int> peerDataPdus_{0};
  std::atomic<bool> aborted_{false};
  std::atomic<int> finishedThreads_{0};
  Direction toPeer_;
  Direction toClient_;
  std::vector<std::thread> threads_;
};

LinkProxy::LinkProxy(int targetPort, LinkProxyOptions options) : targetPort_(targetPort), options_(options) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one, and getsockname() reads back which.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LinkProxy::~LinkProxy() {
  // The acceptor must be joined before the listening socket is closed and live_ is cleared, as it
  // uses both. Clearing live_ then joins the threads of the remaining connections.
  stopping_ = true;
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) close(listenFd_);
  std::lock_guard<std::mutex> lock(mutex_);
  live_.clear();
}

void LinkProxy::acceptLoop() {
  while (!stopping_) {
    pollfd polled{listenFd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ regularly even when no client comes.
    if (poll(&polled, 1, 100) <= 0) continue;
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    noDelay(client);
    const int peer = connectLoopback(targetPort_);
    if (peer < 0) {
      close(client);
      continue;
    }
    // Clients whose peer could not be reached were dropped above and not counted, so the first
    // forwarded connection is the armed one.
    const bool armed = options_.abortFirstAfterPeerDataPdus > 0 && connections_ == 0;
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished connections are joined here, so that a long run does not
    // keep their threads.
    for (auto it = live_.begin(); it != live_.end();) it = (*it)->finished() ? live_.erase(it) : it + 1;
    live_.push_back(std::make_shared<Connection>(client, peer, options_, armed));
  }
}

}  // namespace test

}  // namespace korva

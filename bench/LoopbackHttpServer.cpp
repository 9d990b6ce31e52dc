// bench_loopback_http_server [--cpu=N]: the HTTP server of the POST benches,
// run as a process of its own so that its work never lands on the client's
// processor time or core. It listens on a free port of 127.0.0.1, prints the
// port on a line of its own, and ends when its standard input reaches end of
// file (the bench closed the pipe, or ended). With --cpu=N it pins itself to
// that CPU.
//
// Every request is answered "200 ok" on a kept-alive connection, in one
// write. "GET /last-request" answers the previous request instead: its head
// as received, a blank line, then the body's length and FNV-1a hash, so a
// bench can check that two clients sent the same bytes.
//
// One thread, poll(). A head above 64 KiB or a body above 16 MiB closes the
// connection.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaximumHead = 64 * 1024;
constexpr size_t kMaximumBody = 16 * 1024 * 1024;
constexpr size_t kMaximumConnections = 64;
constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";

struct Connection {
  int fd = -1;
  std::string input;
};

std::string lastRequest = "none";

uint64_t fnv1a(const char* data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return hash;
}

// The Content-Length of a head, 0 when it has none; -1 when it is not a number.
long long contentLength(const std::string& head) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "Content-Length:", 15) != 0) continue;
    char* end = nullptr;
    const long long value = std::strtoll(head.c_str() + at + 15, &end, 10);
    return end == head.c_str() + at + 15 || value < 0 ? -1 : value;
  }
  return 0;
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Answers every whole request in the connection's input; false to close it.
bool answerRequests(Connection& connection) {
  for (;;) {
    const size_t headEnd = connection.input.find("\r\n\r\n");
    if (headEnd == std::string::npos) return connection.input.size() <= kMaximumHead;
    const std::string head = connection.input.substr(0, headEnd + 4);
    const long long length = contentLength(head);
    if (length < 0 || static_cast<size_t>(length) > kMaximumBody) return false;
    if (connection.input.size() < head.size() + static_cast<size_t>(length)) return true;
    const char* body = connection.input.data() + head.size();
    bool sent;
    if (head.compare(0, 22, "GET /last-request HTTP") == 0) {
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(lastRequest.size()) +
          "\r\n\r\n" + lastRequest;
      sent = sendAll(connection.fd, answer.data(), answer.size());
    } else {
      lastRequest = head + std::to_string(length) + " " + std::to_string(fnv1a(body, static_cast<size_t>(length)));
      sent = sendAll(connection.fd, kAnswer, sizeof kAnswer - 1);
    }
    if (!sent) return false;
    connection.input.erase(0, head.size() + static_cast<size_t>(length));
  }
}

// Reads what arrived; false when the connection ended or broke a bound.
bool readFrom(Connection& connection) {
  char buffer[64 * 1024];
  const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  connection.input.append(buffer, static_cast<size_t>(got));
  return answerRequests(connection);
}

int listenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

void pinTo(const char* argument) {
  const int cpu = std::atoi(argument);
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::fprintf(stderr, "server: cannot pin to CPU %d\n", cpu);
}

void serve(int listener) {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}});
    for (const Connection& connection : connections) polled.push_back({connection.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents != 0) return;  // the bench closed the pipe
    for (size_t i = connections.size(); i-- > 0;) {
      if (polled[i + 2].revents == 0 || readFrom(connections[i])) continue;
      ::close(connections[i].fd);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (polled[1].revents != 0) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (connections.size() >= kMaximumConnections) {
        ::close(fd);
        continue;
      }
      const int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connections.push_back({fd, {}});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cpu=", 6) == 0) pinTo(argv[i] + 6);
  }
  int port = 0;
  const int listener = listenOnLoopback(&port);
  if (listener < 0) {
    std::fprintf(stderr, "server: cannot listen (%s)\n", std::strerror(errno));
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);
  serve(listener);
  return 0;
}

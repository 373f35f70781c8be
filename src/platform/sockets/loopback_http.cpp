#include "platform/loopback_http.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/errors.h"
#include "platform/sockets/socket.h"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kAnswerLimit = kBodyLimit + 16 * 1024;  // the body and its headers

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits until the socket may be written (or read); false at the deadline.
bool ready(sockets::Handle socket, bool for_writing, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    return false;
  }
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  timeval wait{static_cast<long>(left.count() / 1000000),
               static_cast<long>(left.count() % 1000000)};
  const int n = ::select(static_cast<int>(socket) + 1, for_writing ? nullptr : &set,
                         for_writing ? &set : nullptr, nullptr, &wait);
  return n > 0;
}

std::string socket_error_text() {
  return system_error_text(sockets::last_error());
}

// The error a non-blocking connect ended with, 0 when it succeeded.
int connect_result(sockets::Handle socket) {
  int error = 0;
  sockets::Length length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return sockets::last_error();
  }
  return error;
}

std::string request_text(const std::string& target, const HttpHeaders& headers,
                         std::uint16_t port) {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
  }
  return text + "\r\n";
}

// Status and body of a complete answer; the body is taken as sent (no chunked coding is asked
// for, since the request names HTTP/1.1 with Connection: close; a chunked one is decoded).
LoopbackAnswer parse_answer(const std::string& raw) {
  LoopbackAnswer answer;
  const auto end_of_head = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || end_of_head == std::string::npos || raw.size() < 12) {
    answer.error = "not an HTTP answer";
    return answer;
  }
  answer.status = std::atoi(raw.c_str() + 9);
  std::string head = raw.substr(0, end_of_head);
  for (char& c : head) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string body = raw.substr(end_of_head + 4);
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    std::string decoded;
    std::size_t at = 0;
    for (;;) {
      const auto line_end = body.find("\r\n", at);
      if (line_end == std::string::npos) break;
      const std::size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
      if (size == 0 || line_end + 2 + size > body.size()) break;
      decoded.append(body, line_end + 2, size);
      at = line_end + 2 + size + 2;
    }
    body = std::move(decoded);
  }
  answer.body = body.substr(0, kBodyLimit);
  return answer;
}

}  // namespace

LoopbackAnswer loopback_get(std::uint16_t port, const std::string& target,
                            const HttpHeaders& headers, std::chrono::milliseconds timeout) {
  LoopbackAnswer failed;
  if (const int started = sockets::start(); started != 0) {
    failed.error = system_error_text(started);
    return failed;
  }
  const auto deadline = Clock::now() + timeout;
  sockets::Socket socket(sockets::open_stream(AF_INET));
  if (socket.get() == sockets::kNoHandle) {
    failed.error = socket_error_text();
    return failed;
  }
  const sockaddr_in address = loopback(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (!sockets::connect_under_way()) {
      failed.error = socket_error_text();
      return failed;
    }
    if (!ready(socket.get(), true, deadline)) {
      failed.error = "timed out";
      return failed;
    }
    if (const int error = connect_result(socket.get()); error != 0) {
      failed.error = system_error_text(error);
      return failed;
    }
  }
  const std::string request = request_text(target, headers, port);
  for (std::size_t sent = 0; sent < request.size();) {
    if (!ready(socket.get(), true, deadline)) {
      failed.error = "timed out";
      return failed;
    }
    const auto n =
        ::send(socket.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n < 0) {
      failed.error = socket_error_text();
      return failed;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buffer[4096];
  for (;;) {
    if (!ready(socket.get(), false, deadline)) {
      failed.error = "timed out";
      return failed;
    }
    const auto n = ::recv(socket.get(), buffer, static_cast<int>(sizeof buffer), 0);
    if (n < 0) {
      failed.error = socket_error_text();
      return failed;
    }
    if (n == 0 || raw.size() >= kAnswerLimit) {
      break;  // the server closed: the answer is complete
    }
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  return parse_answer(raw);
}

std::uint16_t free_loopback_port() {
  if (sockets::start() != 0) {
    return 0;
  }
  sockets::Socket socket(sockets::open_stream(AF_INET));
  if (socket.get() == sockets::kNoHandle) {
    return 0;
  }
  sockaddr_in address = loopback(0);
  sockets::Length length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

}  // namespace corvane::platform

/*
 * Serves a small HTTP control endpoint on a loopback address. start_control_api checks the
 * address, binds it, and hands the listener to a detached accept thread. That thread passes each
 * connection to its own detached thread, which reads one header block, answers through answer_for,
 * and closes. answer_for checks the bearer secret, then the route GET /proxies/TAG/delay, then the
 * timeout. Start-up errors come back as text, and an empty string means the endpoint is listening.
 */
#include "control_api.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
// Marks a failed socket or accept on Windows.
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
void close_socket(SocketHandle s) {
  closesocket(s);
}
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
// Marks a failed socket or accept elsewhere.
constexpr SocketHandle kNoSocket = -1;
void close_socket(SocketHandle s) {
  ::close(s);
}
#endif

namespace corvane::standin {
namespace {

struct Answer {
  int status;
  std::string body;
};

// Any status without a case here reads "Error".
std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

// Only an exact "\r\nName: " match counts, so the request line never matches and other casing or
// spacing is not found. For example, "\r\nAuthorization: Bearer s\r\n" gives "Bearer s".
std::string header(const std::string& request, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const auto at = request.find(key);
  if (at == std::string::npos) {
    return "";
  }
  const auto start = at + key.size();
  return request.substr(start, request.find("\r\n", start) - start);
}

// Splits on '&' and returns the text after the first "key=" piece; for example, "a=1&timeout=500"
// gives "500". A missing key gives "".
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string piece = query.substr(at, end - at);
    if (piece.rfind(key + "=", 0) == 0) {
      return piece.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return "";
}

// As experimental/clashapi answers: the secret first, then the route, then the test.
Answer answer_for(const std::string& request, const ControlOptions& options) {
  // An empty secret turns the check off.
  if (!options.secret.empty() && header(request, "Authorization") != "Bearer " + options.secret) {
    return {401, R"({"message":"Unauthorized"})"};
  }
  const auto line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const std::string prefix = "GET /proxies/";
  // The last space separates the target from the HTTP version. For example, "GET
  // /proxies/a/delay?timeout=5 HTTP/1.1" gives the target "a/delay?timeout=5".
  const auto space = line.rfind(' ');
  if (line.rfind(prefix, 0) != 0 || space == std::string::npos) {
    return {404, R"({"message":"Resource not found"})"};
  }
  const std::string target = line.substr(prefix.size(), space - prefix.size());
  const auto question = target.find('?');
  const std::string path = target.substr(0, question);
  const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  // The tag runs to the first slash and is compared undecoded. The rest must be exactly "/delay".
  const auto slash = path.find('/');
  if (slash == std::string::npos || path.substr(slash) != "/delay") {
    return {404, R"({"message":"Resource not found"})"};
  }
  if (options.tags.count(path.substr(0, slash)) == 0) {
    return {404, R"({"message":"Resource not found"})"};
  }
  const std::string timeout_text = query_value(query, "timeout");
  char* end = nullptr;
  const long timeout = std::strtol(timeout_text.c_str(), &end, 10);
  // Rejects an empty value, trailing characters, a negative number or anything over 32767; for
  // example, "5s" stops at 's' and gives 400.
  if (timeout_text.empty() || *end != '\0' || timeout < 0 || timeout > 32767) {
    return {400, R"({"message":"Body invalid"})"};
  }
  if (options.black_hole) {
    // The sleep holds only this connection's thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
    return {504, R"({"message":"Timeout"})"};
  }
  return {200, R"({"delay":1})"};
}

void serve_one(SocketHandle client, const ControlOptions& options) {
  std::string request;
  char buffer[2048];
  // Reads until the blank line that ends the headers, or until 16384 bytes; any body is not read.
  // A connection closed early gets no answer.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const auto n = recv(client, buffer, static_cast<int>(sizeof buffer), 0);
    if (n <= 0) {
      close_socket(client);
      return;
    }
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const Answer answer = answer_for(request, options);
  const std::string text =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) +
      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
      std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
  send(client, text.data(), static_cast<int>(text.size()), 0);
  close_socket(client);
}

}  // namespace

std::string start_control_api(const ControlOptions& options) {
#ifdef _WIN32
  WSADATA data{};
  // Windows sockets need WSAStartup before any socket call.
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  const std::string fail = "start clash-api: listen tcp " + options.listen + ": ";
  const auto colon = options.listen.rfind(':');
  const std::string host = options.listen.substr(0, colon);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Loopback only: the stand-in never opens anything the network can reach.
  if (colon == std::string::npos || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
    return fail + "the stand-in listens on 127.x.x.x only";
  }
  address.sin_port =
      htons(static_cast<unsigned short>(std::atoi(options.listen.c_str() + colon + 1)));
  const SocketHandle listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == kNoSocket) {
    return fail + "socket: failed";
  }
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    close_socket(listener);
    // Any bind or listen failure is reported with this one text.
    return fail + "bind: address already in use";
  }
  // The options are copied into the thread, so the caller need not keep them alive. The accept
  // loop ends only when accept fails.
  std::thread([listener, options] {
    for (;;) {
      const SocketHandle client = accept(listener, nullptr, nullptr);
      if (client == kNoSocket) {
        return;
      }
      std::thread(serve_one, client, options).detach();
    }
  }).detach();
  return "";
}

}  // namespace corvane::standin

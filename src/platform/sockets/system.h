#pragma once
// The few places where the two systems' socket interfaces differ, so that the socket code above
// them is written once: the headers, the types of a socket and an address length, starting
// the socket library, opening and closing a socket, and the resolver's error texts. Both systems'
// getaddrinfo, inet_ntop and sockaddr types are otherwise the same.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace corvane::platform::sockets {

#ifdef _WIN32
using Length = int;
using Handle = SOCKET;
inline constexpr Handle kNoHandle = INVALID_SOCKET;
#else
using Length = socklen_t;
using Handle = int;
inline constexpr Handle kNoHandle = -1;
#endif

// 0 once sockets may be used, else the system's error code. Winsock is started on the first
// call and stays started for the rest of the process; Linux has nothing to start.
int start();

// A non-blocking TCP socket of `family` that no child process inherits; kNoHandle when the
// system refuses one.
Handle open_stream(int family);

// Closes a socket the system gave us.
void close(Handle socket);

// After a connect on a non-blocking socket failed: whether it is in fact under way.
bool connect_under_way();

// The system's code for why the last socket call on this thread failed.
int last_error();

// Why getaddrinfo failed with `code`, in the system's words.
std::string resolver_error_text(int code);

}  // namespace corvane::platform::sockets

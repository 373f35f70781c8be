#pragma once
// Who is at the other end of a local socket, and whether the service may serve them.

#include <string>

namespace corvane::platform {

// Empty when the peer on `fd` is root or a member (primary or supplementary) of `group`; else
// the refusal the peer is sent.
std::string peer_refusal(int fd, const std::string& group);

}  // namespace corvane::platform

#include "platform/linux/guard/guard_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

namespace corvane::guard {

namespace {

ParseResult failure(std::string text) {
  return {std::move(text), LiftRequest{}};
}

// Why an address is no server's; empty when it may be one.
std::string v4_refusal(const in_addr& address) {
  const std::uint32_t host = ntohl(address.s_addr);
  if (host == 0) {
    return "the unspecified address";
  }
  if (host == 0xFFFFFFFFU) {
    return "the broadcast address";
  }
  if ((host >> 28U) == 0xEU) {
    return "a multicast address (224.0.0.0/4)";
  }
  if ((host >> 28U) == 0xFU) {
    return "a reserved address (240.0.0.0/4)";
  }
  return {};
}

std::string v6_refusal(const in6_addr& address) {
  std::array<unsigned char, 16> bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  bool all_zero = true;
  for (unsigned char b : bytes) {
    all_zero = all_zero && b == 0;
  }
  if (all_zero) {
    return "the unspecified address";
  }
  if (bytes[0] == 0xFF) {
    return "a multicast address (ff00::/8)";
  }
  return {};
}

ParseResult parse_apply(const std::vector<std::string_view>& args) {
  ApplyRequest apply;
  std::vector<Address> pending;  // addresses still waiting for their --port
  bool have_interface = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string_view option = args[i];
    if (i + 1 >= args.size()) {
      return failure("missing value after " + std::string(option));
    }
    const std::string_view value = args[i + 1];
    if (option == "--server") {
      Address address;
      if (std::string problem = parse_address(value, address); !problem.empty()) {
        return failure("--server " + problem + ", got \"" + std::string(value) + "\"");
      }
      if (apply.servers.size() + pending.size() >= kMaxServers) {
        return failure("too many --server addresses (at most " + std::to_string(kMaxServers) + ")");
      }
      pending.push_back(std::move(address));
    } else if (option == "--port") {
      std::uint16_t port = 0;
      if (!parse_port(value, port)) {
        return failure("--port needs a number from 1 to 65535, got \"" + std::string(value) + "\"");
      }
      if (pending.empty()) {
        return failure("--port must follow the --server addresses it applies to");
      }
      for (Address& address : pending) {
        apply.servers.push_back({std::move(address), port});
      }
      pending.clear();
    } else if (option == "--interface") {
      if (have_interface) {
        return failure("--interface given twice");
      }
      if (value != kTunnelInterface) {
        return failure("--interface must be " + std::string(kTunnelInterface) + ", got \"" +
                       std::string(value) + "\"");
      }
      apply.interface_name = std::string(value);
      have_interface = true;
    } else {
      return failure("unknown option " + std::string(option));
    }
  }
  if (!pending.empty()) {
    return failure("--server without a --port after it");
  }
  if (!have_interface) {
    return failure("apply needs --interface");
  }
  return {"", std::move(apply)};
}

}  // namespace

std::string parse_address(std::string_view text, Address& out) {
  constexpr const char* not_literal = "needs an IP address literal";
  // inet_pton wants a terminated string and accepts nothing but a literal.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
    return not_literal;
  }
  const std::string copy(text);
  std::array<char, INET6_ADDRSTRLEN> printed{};
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    if (std::string refusal = v4_refusal(v4); !refusal.empty()) {
      return "cannot be " + refusal;
    }
    if (inet_ntop(AF_INET, &v4, printed.data(), printed.size()) == nullptr) {
      return not_literal;
    }
    out = {false, printed.data()};
    return {};
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    if (std::string refusal = v6_refusal(v6); !refusal.empty()) {
      return "cannot be " + refusal;
    }
    if (inet_ntop(AF_INET6, &v6, printed.data(), printed.size()) == nullptr) {
      return not_literal;
    }
    out = {true, printed.data()};
    return {};
  }
  return not_literal;
}

bool parse_port(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > 5 || text.front() == '0') {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) {
    return false;
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

ParseResult parse_request(const std::vector<std::string_view>& args) {
  if (args.empty()) {
    return failure("usage: corvane-guard apply --server IP --port N --interface " +
                   std::string(kTunnelInterface) + " | lift | status");
  }
  const std::string_view verb = args.front();
  if (verb == "apply") {
    return parse_apply(args);
  }
  if (verb == "lift" || verb == "status") {
    if (args.size() != 1) {
      return failure(std::string(verb) + " takes no arguments");
    }
    if (verb == "lift") {
      return {"", LiftRequest{}};
    }
    return {"", StatusRequest{}};
  }
  return failure("unknown command " + std::string(verb));
}

}  // namespace corvane::guard

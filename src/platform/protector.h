#pragma once
// Protects small secrets (the session token, the account number) for the current user, so they
// never lie in storage in the clear. Linux: libsodium secretbox with a per-user key kept in the
// user's keyring (Secret Service), or in a key file where no keyring answers; Windows: DPAPI.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

class Protector {
 public:
  // `data_dir` is where a key file may be kept (unused where the system keeps the key).
  explicit Protector(std::filesystem::path data_dir);
  // Opaque text (printable, safe to store in JSON), or empty on failure.
  std::optional<std::string> protect(const std::string& plain) const;
  // The plain text, or empty when the input was not produced for this user.
  std::optional<std::string> unprotect(const std::string& sealed) const;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace corvane::platform

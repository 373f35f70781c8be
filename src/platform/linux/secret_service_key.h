#pragma once
// The sealing key's place in the user's keyring (the freedesktop Secret Service, through
// libsecret), one item per data folder. Not part of the platform seam: the protector uses it.

#include <filesystem>
#include <string>

namespace corvane::platform::secret_service {

enum class Reach {
  kFound,        // the keyring holds a key for this data folder
  kMissing,      // the keyring answers but holds none
  kUnreachable,  // no session bus, no Secret Service on it, or it refused
};

struct Lookup {
  Reach reach = Reach::kUnreachable;
  // The stored text when found. The caller wipes it after use.
  std::string key_text;
};

Lookup lookup_key(const std::filesystem::path& data_dir);

// True when the keyring took the text as this data folder's key (replacing any before it).
bool store_key(const std::filesystem::path& data_dir, const std::string& key_text);

}  // namespace corvane::platform::secret_service

#pragma once
// The page's persistent string key-value store: one JSON file in the data folder, replaced
// atomically on every write. The session token and the account number are sealed for the
// current user and never reach the disk in the clear.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/protector.h"

namespace corvane::app {

class KeyValueStore {
 public:
  // Loads `file`. A file that cannot be read or parsed is renamed aside (nothing is silently
  // lost) and the store starts empty.
  KeyValueStore(std::filesystem::path file, const platform::Protector& protector);

  std::optional<std::string> get(const std::string& key) const;
  const std::map<std::string, std::string>& values() const { return values_; }
  // All pairs as one JSON object.
  std::string snapshot_json() const;

  // Change memory at once, then persist. Return an empty string, or why persisting failed.
  std::string set(const std::string& key, const std::string& value);
  std::string remove(const std::string& key);

  static bool is_protected_key(const std::string& key);

 private:
  void load();
  std::string save() const;

  std::filesystem::path file_;
  const platform::Protector& protector_;
  std::map<std::string, std::string> values_;  // plain, as the page sees them
  std::map<std::string, std::string> stored_;  // as written: protected keys sealed
};

}  // namespace corvane::app

#include "app/key_value_store.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace corvane::app {

namespace {

using nlohmann::json;

// Only an object of strings is a store file; anything else is treated as damage.
std::optional<std::map<std::string, std::string>> parse_store(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> pairs;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) {
      return std::nullopt;
    }
    pairs.emplace(key, value.get<std::string>());
  }
  return pairs;
}

}  // namespace

KeyValueStore::KeyValueStore(std::filesystem::path file, const platform::Protector& protector)
    : file_(std::move(file)), protector_(protector) {
  load();
}

bool KeyValueStore::is_protected_key(const std::string& key) {
  return key == "vpn_token" || key == "vpn_account";
}

void KeyValueStore::load() {
  platform::FileRead read = platform::read_whole_file(file_);
  if (read.missing) {
    return;
  }
  auto pairs = read.bytes ? parse_store(*read.bytes) : std::nullopt;
  if (!pairs) {
    (void)platform::move_aside(file_);
    return;
  }
  for (auto& [key, stored] : *pairs) {
    if (!is_protected_key(key)) {
      values_[key] = stored;
    } else if (auto plain = protector_.unprotect(stored)) {
      values_[key] = std::move(*plain);
    } else {
      continue;  // sealed for another user or with a lost key: unusable, dropped at next save
    }
    stored_[key] = std::move(stored);
  }
}

std::optional<std::string> KeyValueStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::string KeyValueStore::snapshot_json() const {
  return json(values_).dump();
}

std::string KeyValueStore::set(const std::string& key, const std::string& value) {
  values_[key] = value;
  if (!is_protected_key(key)) {
    stored_[key] = value;
    return save();
  }
  auto sealed = protector_.protect(value);
  if (!sealed) {
    // Never fall back to the clear; an outdated sealed value must not come back either.
    stored_.erase(key);
    (void)save();
    return "could not protect the value of " + key;
  }
  stored_[key] = std::move(*sealed);
  return save();
}

std::string KeyValueStore::remove(const std::string& key) {
  values_.erase(key);
  if (stored_.erase(key) == 0) {
    return {};
  }
  return save();
}

std::string KeyValueStore::save() const {
  return platform::replace_file_atomically(file_, json(stored_).dump(2));
}

}  // namespace corvane::app

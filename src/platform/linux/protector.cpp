// Secrets are sealed with a random per-user key; a sealed text is "v1:" + base64(nonce | box).
// The key lives in the user's keyring where a Secret Service answers, so a copy of the data
// folder carries no key; otherwise in a user-only file of the data folder, as before keyrings.
//
// Moving between the two loses nothing:
// - A key file met while the keyring answers goes into the keyring (the same key, so every
//   sealed text still opens) and the file is removed once the keyring gives the key back.
// - A start without the keyring cannot reach its key: texts sealed with it stay as they are and
//   open again once it answers; what is sealed meanwhile gets a key file. Once both are about,
//   new texts are sealed with the keyring's key and either key opens a text (the secretbox tag
//   tells which one fits); the file stays for the texts sealed with it.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/linux/secret_service_key.h"
#include "platform/protector.h"

namespace corvane::platform {

namespace {

constexpr std::string_view kPrefix = "v1:";
constexpr const char* kKeyFile = "secret.key";
constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::optional<Key> read_key(const std::filesystem::path& file) {
  FileRead read = read_whole_file(file);
  if (!read.bytes || read.bytes->size() != Key{}.size()) {
    return std::nullopt;
  }
  Key key;
  std::copy(read.bytes->begin(), read.bytes->end(), key.begin());
  sodium_memzero(read.bytes->data(), read.bytes->size());
  return key;
}

// Publishes a fresh key with link(), which fails when another copy of the program won the race;
// the key on disk is then the one to use.
std::optional<Key> create_key(const std::filesystem::path& file) {
  Key key;
  randombytes_buf(key.data(), key.size());
  std::filesystem::path temp = file;
  temp += ".new-" + std::to_string(::getpid());
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  if (!replace_file_atomically(temp, bytes).empty()) {
    return std::nullopt;
  }
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  ::unlink(temp.c_str());
  if (linked) {
    return key;
  }
  return read_key(file);
}

std::string key_as_text(const Key& key) {
  std::string text(sodium_base64_encoded_len(key.size(), kBase64), '\0');
  sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), kBase64);
  text.resize(text.size() - 1);  // the encoder's terminating NUL
  return text;
}

std::optional<Key> key_from_text(std::string& text) {
  Key key;
  size_t length = 0;
  const bool decoded = sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr,
                                         &length, nullptr, kBase64) == 0 &&
                       length == key.size();
  sodium_memzero(text.data(), text.size());
  if (!decoded) {
    sodium_memzero(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

void wipe(std::optional<Key>& key) {
  if (key) {
    sodium_memzero(key->data(), key->size());
    key.reset();
  }
}

// The keys a text may be sealed with, the one to seal with first.
struct Keys {
  std::optional<Key> seal;
  std::optional<Key> older;
  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  ~Keys() {
    wipe(seal);
    wipe(older);
  }
};

// The keyring's key for the folder when it holds one, after putting `file_key` there when it
// holds none; empty when the keyring does not answer or keeps nothing.
std::optional<Key> keyring_key(const std::filesystem::path& data_dir,
                               const std::optional<Key>& file_key, bool create) {
  auto found = secret_service::lookup_key(data_dir);
  if (found.reach == secret_service::Reach::kFound) {
    return key_from_text(found.key_text);
  }
  if (found.reach == secret_service::Reach::kUnreachable || (!file_key && !create)) {
    return std::nullopt;
  }
  Key fresh;
  if (!file_key) {
    randombytes_buf(fresh.data(), fresh.size());
  }
  std::string text = key_as_text(file_key ? *file_key : fresh);
  sodium_memzero(fresh.data(), fresh.size());
  const bool stored = secret_service::store_key(data_dir, text);
  sodium_memzero(text.data(), text.size());
  if (!stored) {
    return std::nullopt;
  }
  // What the keyring gives back is the key, also when another copy of the program stored its
  // own in between.
  found = secret_service::lookup_key(data_dir);
  if (found.reach != secret_service::Reach::kFound) {
    return std::nullopt;
  }
  return key_from_text(found.key_text);
}

void load_keys(const std::filesystem::path& data_dir, bool create, Keys& keys) {
  if (sodium_init() < 0) {
    return;
  }
  const auto file = data_dir / kKeyFile;
  std::optional<Key> file_key = read_key(file);
  keys.seal = keyring_key(data_dir, file_key, create);
  if (keys.seal) {
    if (file_key && sodium_memcmp(file_key->data(), keys.seal->data(), Key{}.size()) == 0) {
      ::unlink(file.c_str());  // moved: the keyring holds it now
      wipe(file_key);
    }
    keys.older = file_key;
    wipe(file_key);
    return;
  }
  if (!file_key && create) {
    file_key = create_key(file);
  }
  keys.seal = file_key;
  wipe(file_key);
}

}  // namespace

Protector::Protector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

std::optional<std::string> Protector::protect(const std::string& plain) const {
  Keys keys;
  load_keys(data_dir_, true, keys);
  if (!keys.seal) {
    return std::nullopt;
  }
  const Key& key = *keys.seal;
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        sealed.data(), key.data());
  std::string text(sodium_base64_encoded_len(sealed.size(), kBase64), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), kBase64);
  text.resize(text.size() - 1);  // the encoder's terminating NUL
  return std::string(kPrefix) + text;
}

std::optional<std::string> Protector::unprotect(const std::string& sealed_text) const {
  if (!sealed_text.starts_with(kPrefix)) {
    return std::nullopt;
  }
  const std::string_view body = std::string_view(sealed_text).substr(kPrefix.size());
  std::vector<unsigned char> sealed(body.size());
  size_t length = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), body.data(), body.size(), nullptr, &length,
                        nullptr, kBase64) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  Keys keys;
  load_keys(data_dir_, false, keys);
  std::string plain(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  for (const auto* key : {&keys.seal, &keys.older}) {
    if (*key && crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                           sealed.data() + crypto_secretbox_NONCEBYTES,
                                           length - crypto_secretbox_NONCEBYTES, sealed.data(),
                                           (*key)->data()) == 0) {
      return plain;
    }
  }
  return std::nullopt;
}

}  // namespace corvane::platform

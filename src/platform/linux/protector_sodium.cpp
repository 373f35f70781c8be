// Secrets are sealed with a random per-user key kept in a user-only file of the data folder.
// The key never leaves that file; a sealed text is "v1:" + base64(nonce | box).

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/files.h"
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

std::optional<Key> load_key(const std::filesystem::path& data_dir, bool create) {
  if (sodium_init() < 0) {
    return std::nullopt;
  }
  const auto file = data_dir / kKeyFile;
  if (auto key = read_key(file)) {
    return key;
  }
  if (!create) {
    return std::nullopt;
  }
  return create_key(file);
}

}  // namespace

Protector::Protector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

std::optional<std::string> Protector::protect(const std::string& plain) const {
  auto key = load_key(data_dir_, true);
  if (!key) {
    return std::nullopt;
  }
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        sealed.data(), key->data());
  sodium_memzero(key->data(), key->size());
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
  auto key = load_key(data_dir_, false);
  if (!key) {
    return std::nullopt;
  }
  std::string plain(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const int opened = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(plain.data()), sealed.data() + crypto_secretbox_NONCEBYTES,
      length - crypto_secretbox_NONCEBYTES, sealed.data(), key->data());
  sodium_memzero(key->data(), key->size());
  if (opened != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace corvane::platform

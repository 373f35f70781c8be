// Secrets sealed with DPAPI for the current user: the system keeps the key, bound to the
// user's logon, so no key file is needed. The sealed blob is stored as base64 text.
#include "platform/protector.h"

#include <windows.h>
// after windows.h, which defines its types
#include <wincrypt.h>

#include <vector>

namespace corvane::platform {
namespace {

constexpr DWORD kBase64 = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

std::optional<std::string> to_base64(const BYTE* data, DWORD size) {
  DWORD length = 0;
  if (CryptBinaryToStringA(data, size, kBase64, nullptr, &length) == 0) return std::nullopt;
  std::string text(length, '\0');
  if (CryptBinaryToStringA(data, size, kBase64, text.data(), &length) == 0) return std::nullopt;
  text.resize(length);  // the second call reports the length without the terminating zero
  return text;
}

std::optional<std::vector<BYTE>> from_base64(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto count = static_cast<DWORD>(text.size());
  DWORD size = 0;
  if (CryptStringToBinaryA(text.data(), count, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                           nullptr) == 0) {
    return std::nullopt;
  }
  std::vector<BYTE> bytes(size);
  if (CryptStringToBinaryA(text.data(), count, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr,
                           nullptr) == 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

DATA_BLOB blob_of(const void* data, size_t size) {
  return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

}  // namespace

Protector::Protector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

std::optional<std::string> Protector::protect(const std::string& plain) const {
  DATA_BLOB in = blob_of(plain.data(), plain.size());
  DATA_BLOB out{};
  if (CryptProtectData(&in, L"Corvane", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                       &out) == 0) {
    return std::nullopt;
  }
  std::optional<std::string> text = to_base64(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return text;
}

std::optional<std::string> Protector::unprotect(const std::string& sealed) const {
  std::optional<std::vector<BYTE>> bytes = from_base64(sealed);
  if (!bytes) return std::nullopt;
  DATA_BLOB in = blob_of(bytes->data(), bytes->size());
  DATA_BLOB out{};
  if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                         &out) == 0) {
    return std::nullopt;
  }
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace corvane::platform

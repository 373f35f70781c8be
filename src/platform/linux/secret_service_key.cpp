// The key lives in the user's keyring where one answers on the session bus. Without a session
// bus address nothing is tried: asking GLib anyway would start a bus of its own (X11 autolaunch)
// and a keyring daemon on it, with a password prompt nobody expects.

#include "platform/linux/secret_service_key.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace corvane::platform::secret_service {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "net.corvane.app.SealingKey",
      SECRET_SCHEMA_NONE,
      {{"data_folder", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

std::string folder_attribute(const std::filesystem::path& data_dir) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(data_dir, error);
  return (error ? data_dir : absolute).lexically_normal().string();
}

}  // namespace

Lookup lookup_key(const std::filesystem::path& data_dir) {
  if (!session_bus_known()) {
    return {};
  }
  const std::string folder = folder_attribute(data_dir);
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, "data_folder",
                                            folder.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    secret_password_free(text);
    return {};
  }
  if (!text) {
    return {Reach::kMissing, {}};
  }
  Lookup found{Reach::kFound, text};
  secret_password_free(text);  // wipes its copy
  return found;
}

bool store_key(const std::filesystem::path& data_dir, const std::string& key_text) {
  if (!session_bus_known()) {
    return false;
  }
  const std::string folder = folder_attribute(data_dir);
  const std::string label = "Corvane sealing key (" + folder + ")";
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key_text.c_str(), nullptr, &error,
      "data_folder", folder.c_str(), nullptr);
  if (error) {
    g_error_free(error);
  }
  return stored == TRUE;
}

}  // namespace corvane::platform::secret_service

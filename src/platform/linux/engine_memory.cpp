#include "platform/linux/engine_memory.h"

#ifdef CORVANE_TEST_BUILD
#include <cstdlib>
#include <string_view>
#endif

namespace corvane::platform::gtk {

namespace {

#ifdef CORVANE_TEST_BUILD
// The budget is tight on purpose: the page's processes stay above the strict threshold, so
// WebKit releases what it can on every poll. The knob shows its best case; a process is never
// killed for its size (no kill threshold).
constexpr guint kPressureLimitMiB = 32;
constexpr double kPressurePollSeconds = 1.0;

WebKitMemoryPressureSettings* tight_pressure_settings() {
  const char* wanted = std::getenv("CORVANE_TEST_MEMORY_PRESSURE");
  if (!wanted || std::string_view(wanted) != "1") {
    return nullptr;
  }
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kPressureLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPressurePollSeconds);
  return settings;
}
#else
WebKitMemoryPressureSettings* tight_pressure_settings() {
  return nullptr;
}
#endif

}  // namespace

WebKitWebContext* new_view_context() {
  WebKitMemoryPressureSettings* pressure = tight_pressure_settings();
  if (pressure) {
    // Read when the first data manager is made: before the context below.
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = nullptr;
  if (pressure) {
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  }
  g_object_unref(data);
  return context;
}

}  // namespace corvane::platform::gtk

#include "platform/linux/engine_memory.h"

#ifdef CORVANE_TEST_BUILD
#include <cstdlib>
#include <string_view>
#endif

namespace corvane::platform::gtk {

#ifdef CORVANE_TEST_BUILD
namespace {

// The budget is tight on purpose: the page's processes stay above the strict threshold, so
// WebKit releases what it can on every poll. The knob shows its best case; a process is never
// killed for its size (no kill threshold).
constexpr guint kPressureLimitMiB = 32;
constexpr double kPressurePollSeconds = 1.0;

WebKitWebContext* new_context_under_pressure() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, kPressureLimitMiB);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPressurePollSeconds);
  // The network process's settings are read when the first data manager is made.
  webkit_website_data_manager_set_memory_pressure_settings(settings);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", settings, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(settings);
  return context;
}

}  // namespace
#endif

WebKitWebContext* new_view_context() {
#ifdef CORVANE_TEST_BUILD
  const char* pressure = std::getenv("CORVANE_TEST_MEMORY_PRESSURE");
  if (pressure && std::string_view(pressure) == "1") {
    return new_context_under_pressure();
  }
#endif
  return webkit_web_context_new_ephemeral();
}

}  // namespace corvane::platform::gtk

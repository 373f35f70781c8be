#pragma once
// The view's web context, and the one memory knob of WebKit's that needs code to try.

#include <webkit2/webkit2.h>

namespace corvane::platform::gtk {

// The view's web context, ephemeral: nothing of the page is kept on disk. Test builds with
// CORVANE_TEST_MEMORY_PRESSURE=1 also give the web and network processes a tight memory-pressure
// budget, so bench/program can weigh that knob against the plain context in the same run (it
// saved nothing there, so the shipped program has none). The caller owns the result.
WebKitWebContext* new_view_context();

}  // namespace corvane::platform::gtk

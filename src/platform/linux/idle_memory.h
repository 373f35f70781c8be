#pragma once
// What the program can give back once the page is gone and only the tray is left.

namespace corvane::platform::gtk {

// Hands the C library's free heap back to the system: taking a page down frees much of the UI
// process's own heap, which malloc would otherwise keep for later.
void give_back_idle_memory();

}  // namespace corvane::platform::gtk

#pragma once
// corvane draws a tray icon and its menu, never with OpenGL; the window process does its own
// drawing. See tray_gl.cpp.

#include <string>
#include <vector>

namespace corvane::platform::gtk {

// The environment the window process starts with: corvane's own, without the switch that keeps
// GL out of corvane (the window's web engine chooses for itself).
std::vector<std::string> window_process_environment();

}  // namespace corvane::platform::gtk

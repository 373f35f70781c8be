#pragma once
// The narrow window-system seam: one event loop on the main thread, windows found by label, a
// tray icon whose menu follows the tunnel, and a web view whose page talks to the back end
// through a bridge.
// The start-up, placement and tray logic is written against these classes so it runs against a
// fake host in tests; each platform supplies one real implementation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

struct MonitorSize {
  int width = 0;  // physical pixels
  int height = 0;
};

// A top-level window. Every operation may fail; callers decide whether a failure matters.
class Window {
 public:
  virtual ~Window() = default;
  // Size of the monitor that currently holds the window; empty when unknown.
  virtual std::optional<MonitorSize> monitor_size() = 0;
  virtual bool move_to(int x, int y) = 0;  // physical pixels, desktop origin
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool focus() = 0;
  // Empty when the system cannot tell.
  virtual std::optional<bool> is_visible() = 0;
  // Lets the user move the frameless window with the pointer button that is down on it now;
  // false when no button is down.
  virtual bool start_drag() = 0;
};

enum class WindowEvent { close_requested, other };

// What a tray icon reports besides menu choices.
enum class TrayEvent { click, double_click, enter, move, leave };

struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayConfig {
  std::span<const std::uint8_t> icon_png;  // 16 x 16 RGBA
  std::string tooltip;
  std::vector<MenuEntry> entries;  // display order
  std::function<void(std::string_view id)> on_menu;
  std::function<void(TrayEvent)> on_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void set_entry_text(std::string_view id, const std::string& text) = 0;
  // A disabled entry is shown greyed and cannot be chosen.
  virtual void set_entry_enabled(std::string_view id, bool enabled) = 0;
  // A desktop notification from the icon: the desktop's notification service on Linux, the
  // icon's balloon on Windows. Fire and forget: a desktop without one shows nothing.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// Whether a message to the page is worth making a released page again.
enum class PageWake { bring_back, if_present };

// Operations available to the logic while the loop runs. Main thread only, except post().
class Host {
 public:
  virtual ~Host() = default;
  virtual Window* find_window(std::string_view label) = 0;
  // The tray, or an error text when it cannot be built.
  virtual std::unique_ptr<Tray> create_tray(TrayConfig config, std::string& error) = 0;
  // Ends the event loop; run() then returns `code`.
  virtual void quit(int code) = 0;
  // Runs `task` on the main thread soon. Safe from any thread. The host stays valid as long as
  // its HostRunner; a task posted once the loop has ended is dropped, never run.
  virtual void post(std::function<void()> task) = 0;
  // Hands one JSON message (an object) to the app's own page, as data: the page's bridge turns
  // it into an event. Main thread only. `bring_back` makes a page the hidden window gave back
  // again (hidden, when the window is) and hands the message over once it has loaded; `if_present`
  // hands it only to a page that exists, for news a page made later reads from its own snapshot.
  // False when no page takes it.
  virtual bool send_to_page(std::string_view json, PageWake wake) = 0;
};

// A bridge call's answer: `json` is the JSON result, or the JSON error value when !ok.
using BridgeAnswer = std::function<void(bool ok, std::string json)>;

// Hands one reply (JSON text) back to the page that sent the message.
using BridgeReply = std::function<void(std::string reply_json)>;

// The longest message text (UTF-8 bytes) a bridge reads. A web view holds a page's message in
// its engine's own form first: one longer than this is refused before it is copied out.
inline constexpr std::size_t kMaxBridgeMessageBytes = std::size_t{1024} * 1024 + 4096;

// The page side of the bridge, served by the back end. Called on the main thread. A web view
// only carries the texts both ways, for the app's own page only.
class BridgeHandler {
 public:
  virtual ~BridgeHandler() = default;
  // The script each app page runs before its own: window.corvane, holding the persisted store
  // as it is now. It changes after each store write; pages loaded from then on need the new one.
  virtual std::string page_script() = 0;
  // One message from the page, {"id":N,"op":...}. `reply` is called exactly once, on any
  // thread, with {"id":N,"ok":true,"value":V} or {"id":N,"ok":false,"error":E}.
  virtual void handle_message(std::string_view message_json, BridgeReply reply) = 0;
  // A message the view did not copy because it is longer than kMaxBridgeMessageBytes: `head` is
  // its start (enough to name its id), `length` at least its size in bytes. Answered like an
  // oversized handle_message.
  virtual void refuse_too_large(std::string_view head, std::size_t length, BridgeReply reply) = 0;
};

struct WindowSettings {
  std::string app_id;  // the program's identifier, e.g. for the window class
  std::string label;
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  bool resizable = false;
  bool decorated = false;
  std::string page;  // path of the start page inside the embedded files
  std::span<const std::uint8_t> icon_png;
  bool start_hidden = false;  // the window is built and loads its page, but stays hidden
  // Once the window has been hidden this long, the page and the engine behind it are given back,
  // to be made again when the window shows or the page is sent something. Zero keeps the page.
  std::chrono::milliseconds release_page_after{0};
};

// One file of the user interface, ready to hand to the web view.
struct ServedFile {
  std::string content_type;
  std::string bytes;
};

struct AppCallbacks {
  // Runs once after the window exists, before events are handled; an error text ends start-up.
  std::function<std::optional<std::string>(Host&)> setup;
  // Every window event; return true to refuse a close request.
  std::function<bool(Host&, Window&, WindowEvent)> on_window_event;
  BridgeHandler* bridge = nullptr;
  // The user-interface file at `path` (no leading slash); empty when there is none.
  std::function<std::optional<ServedFile>(std::string_view path)> serve;
  // True while the page is in the middle of work that giving it back would cut short (a
  // connect it started); asked before a hidden window's page is released. Unset: never busy.
  std::function<bool()> page_busy;
};

// Creates the window, runs setup, dispatches events until quit(). Returns the quit code, or
// fails with a fatal error text (no display, no window, failing setup).
class HostRunner {
 public:
  virtual ~HostRunner() = default;
  virtual int run(const WindowSettings& window, const AppCallbacks& callbacks,
                  std::string& fatal_error) = 0;
};

// This platform's window system.
std::unique_ptr<HostRunner> create_host_runner();

}  // namespace corvane::platform

#pragma once
// The link between corvane and its window process (corvane-window), shared by both ends.
//
// corvane starts the window process with one end of a socket pair as file descriptor
// kWindowLinkFd and nothing else to talk to; the process ends when that socket closes or its
// parent dies. Every frame is a JSON object whose "t" names it, except the raw frames that carry
// a file's bytes right after its "file" header.
//
// Down (corvane -> window):
//   init    {title, app_id, width, height, resizable, decorated, page, icon:[bytes], script,
//            visible, x?, y?}  first and once; x, y physical pixels
//   script  {source}           the bridge's page script changed
//   reply   {n, text}          the answer to message n
//   file    {n, found, type, size}, then raw frames of `size` bytes in all
//   page    {json}             a message for the page's bridge
//   show, hide, focus, drag, move {x, y}
//   probe   {line}             test builds: a line for the page
// Up (window -> corvane):
//   message {n, text} | too_large {n, head, length}
//   serve   {n, path}
//   loaded, close, press
//   monitor {width, height}    the size of the monitor that holds the window, physical pixels

namespace corvane::platform::gtk {

inline constexpr int kWindowLinkFd = 3;
inline constexpr const char* kWindowLinkArgument = "--window-link";

}  // namespace corvane::platform::gtk

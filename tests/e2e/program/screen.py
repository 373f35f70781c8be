"""The X side: the program's window and screenshots of the whole screen."""
import os
import re
import subprocess

from processes import live_processes


def _x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def window_process(pid):
    """The program's window process (corvane-window, which draws the window), or None."""
    return next((child for child, parent, name in live_processes()
                 if parent == pid and name == "corvane-window"), None)


def main_window(pid):
    """(window id, viewable) of the program's 320-wide window titled Corvane, or None. The window
    belongs to the program's window process."""
    drawer = window_process(pid)
    if drawer is None:
        return None
    for wid in _x("xdotool", "search", "--pid", str(drawer), "--name", "^Corvane$").split():
        info = _x("xwininfo", "-id", wid)
        if re.search(r"Width:\s+320\b", info):
            return wid, "Map State: IsViewable" in info
    return None


class Shots:
    """Numbered screenshots of the program's window (of the whole screen while it is hidden)."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    def take(self, name, page):
        window = main_window(page.program.pid)
        shown = bool(window and window[1])
        if shown:
            page.painted()  # what the page shows has reached the screen
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{name}.png")
        target = window[0] if shown else "root"
        subprocess.run(["import", "-window", target, path], timeout=30, check=False)
        return path

"""The X side: the program's window and screenshots of the whole screen."""
import os
import re
import subprocess


def _x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def main_window(pid):
    """(window id, viewable) of the program's 320-wide window titled Corvane, or None."""
    for wid in _x("xdotool", "search", "--pid", str(pid), "--name", "^Corvane$").split():
        info = _x("xwininfo", "-id", wid)
        if re.search(r"Width:\s+320\b", info):
            return wid, "Map State: IsViewable" in info
    return None


class Shots:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    def take(self, name):
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{name}.png")
        subprocess.run(["import", "-window", "root", path], timeout=30, check=False)
        return path

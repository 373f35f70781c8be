"""The tunnel programs running from one executable path, found through /proc."""
import os


def running(executable):
    """{pid: argv} of live (not zombie) processes whose executable is `executable`."""
    target = os.path.realpath(executable)
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != target:
                continue
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                found[int(entry)] = [a.decode() for a in cmdline.read().split(b"\0")[:-1]]
        except OSError:
            continue  # ended while we looked
    return found


def kill_all(executable, sig):
    for pid in running(executable):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass

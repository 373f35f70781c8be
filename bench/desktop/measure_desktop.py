"""Whole-program measurements of the desktop build under Xvfb (DISPLAY set):
- cold start to first paint: from process start until the loaded page has painted a frame
  (two animation frames after the load finished), over several fresh starts;
- memory: PSS of the whole process tree (the program and WebKit's helper processes) with the
  login view shown, from /proc/<pid>/smaps_rollup.

Usage: measure_desktop.py CORVANE_BINARY [RUNS]
"""
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "desktop"))
from corvane_probe import Corvane  # noqa: E402

PAINTED = ('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));'
           'return true;')


def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def tree_pss_kib(root):
    tree, total, names, todo = children_of(), 0, [], [root]
    while todo:
        pid = todo.pop()
        todo.extend(tree.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
            with open(f"/proc/{pid}/comm") as comm:
                names.append(comm.read().strip())
        except OSError:
            continue
    return total, names


def one_start(binary, measure_memory):
    home = tempfile.mkdtemp(prefix="corvane-bench-")
    app = Corvane(binary, {"XDG_CONFIG_HOME": home})
    try:
        app.wait_loaded()
        app.run(PAINTED)
        first_paint = time.monotonic() - app.started
        memory = None
        if measure_memory:
            shown = app.run('return document.body.innerText.includes("Sign in");')
            time.sleep(3)  # let start-up garbage settle
            memory = (shown, *tree_pss_kib(app.proc.pid))
        app.stop(signal.SIGTERM)
        return first_paint, memory
    finally:
        app.kill()
        shutil.rmtree(home, ignore_errors=True)


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    times = []
    for i in range(runs):
        first_paint, memory = one_start(binary, measure_memory=(i == runs - 1))
        times.append(first_paint)
        print(f"start {i + 1}: first paint after {first_paint * 1000:.0f} ms", flush=True)
    shown, pss, names = memory
    print(f"cold start to first paint: median {statistics.median(times) * 1000:.0f} ms, "
          f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms over {runs} starts")
    print(f"PSS of the process tree with the login view{'' if shown else ' (NOT shown)'}: "
          f"{pss / 1024:.1f} MiB over {len(names)} processes ({', '.join(sorted(names))})")


if __name__ == "__main__":
    main()

"""Walks the main path once in the real window, for the run command without a display:
create an account, the dashboard, Connect, connected. Saves a screenshot of each step.

Usage: walk_main_path.py BUILD_DIR ARTIFACT_DIR  (DISPLAY set, the stand-in service running
and CORVANE_TEST_TRUST_CERT naming its certificate)
"""
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page import Page  # noqa: E402
from screen import Shots  # noqa: E402
from webdriver import Program  # noqa: E402


def walk(page, shots):
    steps = [
        ("login", lambda: page.wait_present("button.btn-outline", 60)),
        ("dashboard", lambda: page.click("button.btn-outline")
         or page.wait_present(".main-action:not([disabled])", 30)),
        ("connecting", lambda: page.click(".main-action")
         or page.wait_text(".status-label", "Trying Reality...", 5) is not None),
        ("connected", lambda: page.wait_text(".status-label", "Protected", 30) is not None),
    ]
    for name, step in steps:
        if not step():
            print(f"step '{name}' did not come: the page shows {page.text('.status-label')!r}")
            return False
        print(f"{name}: {shots.take(name, page)}", flush=True)
    return True


def main():
    build, artifacts = sys.argv[1:3]
    home = tempfile.mkdtemp(prefix="corvane-run-")  # a fresh data folder: a new account each time
    print(f"data folder of this walk: {home}/Corvane (removed afterwards)", flush=True)
    shots = Shots(artifacts)
    program = Program(os.path.join(build, "corvane"), {"XDG_CONFIG_HOME": home})
    try:
        ok = walk(Page(program), shots)
        code = program.stop(signal.SIGTERM)
        print(f"corvane ended with exit code {code}; screenshots in {artifacts}")
        return 0 if ok and code == 0 else 1
    finally:
        program.end()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

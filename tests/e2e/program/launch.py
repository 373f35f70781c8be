#!/usr/bin/env python3
"""What WebKitWebDriver starts as its browser: runs the program given as the first argument
and stays its parent, so the test learns the program's process id and how it ended (the driver
keeps neither). Files named by CORVANE_E2E_PID_FILE and CORVANE_E2E_EXIT_FILE receive them; the
exit is a waitpid-style code, negative for a signal."""
import os
import subprocess
import sys

program = subprocess.Popen(sys.argv[1:])
with open(os.environ["CORVANE_E2E_PID_FILE"], "w", encoding="utf-8") as f:
    f.write(str(program.pid))
code = program.wait()
# Written whole, then named: the test takes the file's existence for the program's end.
exit_file = os.environ["CORVANE_E2E_EXIT_FILE"]
with open(exit_file + ".part", "w", encoding="utf-8") as f:
    f.write(str(code))
os.replace(exit_file + ".part", exit_file)
sys.exit(code if code >= 0 else 128 - code)

"""The machine's live processes, read from /proc: pid, parent pid and command name."""
import os


def live_processes():
    """(pid, parent, name) of each process that has not ended (zombies left out)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue  # ended while we looked
        fields = text.rsplit(")", 1)[1].split()
        if fields[0] != "Z":
            yield int(entry), int(fields[1]), text[text.index("(") + 1:text.rindex(")")]

"""The sealing key between the user's keyring and the key file, session by session.

Usage: keyring_test.py PROTECTOR_PROBE
Each step runs the probe in a session of its own: with a keyring (a private D-Bus session,
dbus-run-session, with gnome-keyring-daemon unlocked on a keyring kept in a temporary home) or
without one (no session bus at all). Prints one line per check and "N passed, N failed"; exits
77 (skipped) with the reason when the tools for a private keyring are missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f" -- {detail}"), flush=True)


class Sessions:
    def __init__(self, probe, root):
        self.probe = probe
        self.root = root
        self.count = 0
        for sub in ("home", "share", "config"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)

    def _env(self):
        self.count += 1
        runtime = os.path.join(self.root, f"run-{self.count}")
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=os.path.join(self.root, "home"), XDG_DATA_HOME=os.path.join(self.root, "share"),
                   XDG_CONFIG_HOME=os.path.join(self.root, "config"), XDG_RUNTIME_DIR=runtime,
                   KEYRING_PASSWORD="keyring-test-password")
        return env

    def run(self, with_keyring, *args):
        """The probe's answer (its output line), or None when it failed."""
        command = [self.probe, *args]
        if with_keyring:
            # The daemon outlives the probe until it notices its bus is gone; holding our output
            # pipes, it would keep this run waiting for their end meanwhile.
            start = ('printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock '
                     '--components=secrets --daemonize >/dev/null 2>&1 && exec "$@"')
            command = ["dbus-run-session", "--", "sh", "-c", start, "sh", *command]
        # Now and then a keyring daemon on a fresh bus never answers (seen about once in twenty
        # full runs, always at the daemon's start): that is the daemon, not the program under
        # test, so such a run gets one more try on a bus of its own.
        for last in (False, True):
            try:
                run = subprocess.run(command, env=self._env(), capture_output=True, text=True,
                                     timeout=30)
                return run.stdout.strip() if run.returncode == 0 else None
            except subprocess.TimeoutExpired:
                if last or not with_keyring:
                    raise
                print(f"the keyring run {' '.join(args)} hung; trying once more", flush=True)
        return None


def key_file(folder):
    return os.path.exists(os.path.join(folder, "secret.key"))


def file_then_keyring(s, folder):
    os.makedirs(folder)
    sealed = s.run(False, "seal", folder, "tok-file-1")
    check("without a keyring: sealed, the key in a file of the data folder",
          sealed is not None and sealed.startswith("v1:") and key_file(folder), sealed)
    check("with a keyring: the text sealed before opens", s.run(True, "open", folder, sealed) == "tok-file-1")
    check("with a keyring: the key file is gone (the keyring holds the key now)", not key_file(folder))
    again = s.run(True, "seal", folder, "tok-keyring-2")
    check("with a keyring again: both texts open, no key file comes back",
          s.run(True, "open", folder, sealed) == "tok-file-1"
          and s.run(True, "open", folder, again or "") == "tok-keyring-2" and not key_file(folder))
    copy = folder + "-copy"
    shutil.copytree(folder, copy)
    check("a copy of the data folder carries no key: nothing opens without the keyring",
          s.run(False, "open", copy, sealed) is None and s.run(False, "open", folder, sealed) is None)


def keyring_then_file(s, folder):
    os.makedirs(folder)
    first = s.run(True, "seal", folder, "tok-keyring-1")
    check("with a keyring: sealed, no key file written", first is not None and not key_file(folder), first)
    check("without the keyring: that text cannot open, and is left as it is",
          s.run(False, "open", folder, first) is None)
    meanwhile = s.run(False, "seal", folder, "tok-file-2")
    check("without the keyring: a new text is sealed with a key file",
          meanwhile is not None and key_file(folder), meanwhile)
    check("without the keyring: the new text opens", s.run(False, "open", folder, meanwhile) == "tok-file-2")
    check("with the keyring back: both texts open",
          s.run(True, "open", folder, first) == "tok-keyring-1"
          and s.run(True, "open", folder, meanwhile) == "tok-file-2")
    later = s.run(True, "seal", folder, "tok-keyring-3")
    check("with the keyring back: new texts are sealed with the keyring's key",
          later is not None and s.run(False, "open", folder, later) is None
          and s.run(True, "open", folder, later) == "tok-keyring-3")


def folders_apart(s, root):
    one, two = os.path.join(root, "data-one"), os.path.join(root, "data-two")
    os.makedirs(one)
    os.makedirs(two)
    sealed = s.run(True, "seal", one, "tok-one")
    check("each data folder has a key of its own in the keyring",
          sealed is not None and s.run(True, "open", two, sealed) is None
          and s.run(True, "open", one, sealed) == "tok-one")


def main():
    probe = sys.argv[1]
    missing = [tool for tool in ("dbus-run-session", "gnome-keyring-daemon") if not shutil.which(tool)]
    if missing:
        print(f"SKIP: no private keyring can be started here ({', '.join(missing)} missing; "
              "scripts/install-deps.sh installs them)")
        return 77
    root = tempfile.mkdtemp(prefix="corvane-keyring-")
    try:
        s = Sessions(probe, root)
        file_then_keyring(s, os.path.join(root, "data-file-first"))
        keyring_then_file(s, os.path.join(root, "data-keyring-first"))
        folders_apart(s, root)
    except Exception as error:  # a hang or crash is a failure, reported like the others
        check("run without errors", False, repr(error))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

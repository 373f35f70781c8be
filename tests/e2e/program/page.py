"""Reading and pressing things in the program's page."""
import time


class Page:
    def __init__(self, program):
        self.program = program

    def text(self, selector):
        return self.program.script(
            "const e = document.querySelector(args[0]); return e ? e.textContent.trim() : null;",
            selector)

    def present(self, selector):
        return self.program.script("return document.querySelector(args[0]) !== null;", selector)

    def click(self, selector):
        if not self.program.script("const e = document.querySelector(args[0]);"
                                   "return e !== null && !e.disabled;", selector):
            raise RuntimeError(f"nothing to press at {selector}")
        self.program.click(selector)

    def invoke(self, command, args=None):
        return self.program.script("return await window.corvane.invoke(args[0], args[1]);",
                                   command, args or {})

    def stored(self, key):
        return self.program.script("return window.corvane.store.get(args[0]);", key)

    def painted(self):
        self.program.script(
            "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")

    def wait_text(self, selector, wanted, timeout):
        """Polls until the element's text is `wanted`; returns the seconds it took, or None."""
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            if self.text(selector) == wanted:
                return time.monotonic() - start
            time.sleep(0.05)
        return None

    def first_text(self, selector, choices, timeout):
        """Polls until the element's text is one of `choices`; returns that text, or None once
        `timeout` (a guard against a hung program, not a speed goal) has passed."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.text(selector)
            if text in choices:
                return text
            time.sleep(0.05)
        return None

    def wait_present(self, selector, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.present(selector):
                return True
            time.sleep(0.05)
        return False

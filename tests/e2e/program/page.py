"""Reading and pressing things in the program's page through the test build's probe."""
import json
import time


class Page:
    def __init__(self, app):
        self.app = app

    def text(self, selector):
        return self.app.run(f"const e = document.querySelector({json.dumps(selector)});"
                            "return e ? e.textContent.trim() : null;")

    def present(self, selector):
        return self.app.run(f"return document.querySelector({json.dumps(selector)}) !== null;")

    def click(self, selector):
        clicked = self.app.run(f"const e = document.querySelector({json.dumps(selector)});"
                               "if (!e || e.disabled) return false; e.click(); return true;")
        if not clicked:
            raise RuntimeError(f"nothing to press at {selector}")

    def invoke(self, command, args=None):
        return self.app.run(f"return await window.corvane.invoke({json.dumps(command)}, "
                            f"{json.dumps(args or {})});")

    def stored(self, key):
        return self.app.run(f"return window.corvane.store.get({json.dumps(key)});")

    def wait_text(self, selector, wanted, timeout):
        """Polls until the element's text is `wanted`; returns the seconds it took, or None."""
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            if self.text(selector) == wanted:
                return time.monotonic() - start
            time.sleep(0.05)
        return None

    def wait_present(self, selector, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.present(selector):
                return True
            time.sleep(0.05)
        return False

#!/usr/bin/env python3
"""System test of the web page: tools/web serves it on a free port of
127.0.0.1, and headless Chromium (tests/system/page_driver.mjs) uses it as a
visitor would, with real mouse and key events. The page boots the default
floppy to the prompt; dir lists the disk as on QEMU; view draws the file's
pixels on the canvas and a key brings the prompt back; keys reach the
machine only after a click on the screen, from the first boot on and
after a Restart; a Restart while the emulator is still loading waits for
it; a file of the wrong size is
refused with the page's message and the machine goes on as it was; a good
image of one's own boots, and Restart boots it afresh. "Download this
disk" saves the floppy as the emulator has it now, under the name it booted
with (the default disk, a sector written on it, one's own). No script error, no
request beyond the served folder. Saves the page's screenshot for the
README (web.png, in $TAVRINA_SCREENSHOTS or the build folder's screenshots/).

    python3 tests/system/test_page.py
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))
from harness import NodeDriver, build_folder, build_image, die_with_parent  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402
from compare import (HEIGHT, TIMEOUT, WIDTH, bitmap, c6_to_8, pixel_differences,  # noqa: E402
                     run_on_qemu, spinner_aside, wait_until)

WEB = os.path.join(REPOSITORY, "tools", "web")
DRIVER = os.path.join(HERE, "page_driver.mjs")
# The page as the README shows it: into the build folder on a test run,
# into docs/ when tools/screenshots asks for it.
SCREENSHOT = os.path.join(os.environ.get("TAVRINA_SCREENSHOTS") or os.path.join(build_folder(), "screenshots"),
                          "web.png")
IMAGE_BYTES = 1_474_560
SITE = ["bios.bin", "index.html", "libv86.js", "page.js", "tavrina.img", "v86.wasm", "vgabios-stdvga.bin"]
NOTE = b"A note on a disk of one's own."


def differences(rows, expected):
    """The rows of the page that are not the expected rows (a list of 25, or
    fewer with blank rows after them), the spinner's cell aside."""
    expected = [row.ljust(80) for row in expected] + [" " * 80] * (25 - len(expected))
    lines = []
    for r, want in enumerate(expected):
        actual = spinner_aside(rows[r], r) if r < len(rows) else "(no row)"
        want = spinner_aside(want, r)
        if actual != want:
            lines.append(f"row {r:2d} expected |{want}|\n       on the page |{actual}|")
    return lines


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-page-")
        cls.image = os.path.join(build_folder(), "tavrina.img")
        note = os.path.join(cls.folder, "NOTE.TXT")
        with open(note, "wb") as f:
            f.write(NOTE)
        cls.own = build_image(os.path.join(cls.folder, "own.img"), [note])
        cls.wrong = os.path.join(cls.folder, "short.img")
        with open(cls.wrong, "wb") as f:
            f.write(bytes(IMAGE_BYTES - 512))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def serve(self):
        """Starts tools/web on a free port; returns its address."""
        server = subprocess.Popen([sys.executable, WEB, "--image", self.image, "--port", "0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  preexec_fn=die_with_parent)

        def stop():
            server.terminate()
            server.wait()
            server.stdout.close()
        self.addCleanup(stop)
        address = server.stdout.readline().strip()
        self.assertRegex(address, r"^http://127\.0\.0\.1:\d+/$", "the first line of tools/web")
        return address

    def expect_page(self, expected, text=True, status=None, refused=False):
        """Waits until the page shows the expected text rows (or, with
        text=False, its canvas) and, where given, the status message."""
        last = {}

        def shown():
            last.update(self.page.request("screen"))
            match = (last["text"] == text and last["canvas"] != text
                     and (not text or not differences(last["rows"], expected))
                     and (status is None or (last["status"], last["refused"]) == (status, refused)))
            return (last if match else None), lambda: "\n".join(
                [f"text shown: {last['text']}, canvas shown: {last['canvas']}",
                 f"status: {last['status']!r}{' (refused)' if last['refused'] else ''}"]
                + differences(last["rows"], expected))
        return wait_until(shown, "the page to show\n" + "\n".join(expected) + (f"\nand {status!r}" if status else ""))

    def test_a_visit(self):
        self.qemu = Machine(self.image, timeout=TIMEOUT)
        self.qemu.start()
        self.addCleanup(self.qemu.stop)
        self.page = NodeDriver(DRIVER, self.serve())
        self.addCleanup(self.page.stop)

        shown = self.expect_page(BOOT_LINES + [PROMPT], status="Running tavrina.img.")
        # The download link gives the default image, byte for byte.
        link, name = shown["download"]
        with urllib.request.urlopen(link) as response, open(self.image, "rb") as f:
            self.assertEqual((name, response.read()), ("tavrina.img", f.read()))

        # Keys before any click stay on the page.
        self.page.request("type", text="zz")
        self.page.request("click", selector="#screen_container")
        self.page.request("type", text="dir")
        self.page.request("press", key="Enter")
        self.qemu.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        screen = run_on_qemu(self.qemu, "dir")
        listing = [screen.row_text(r) for r in range(25)]
        self.assertIn("MANDEL.BMP", "\n".join(listing))
        self.expect_page(listing)
        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        self.page.request("screenshot", path=SCREENSHOT)

        self.page.request("type", text="view mandel.bmp")
        self.page.request("press", key="Enter")
        pixels, colours = bitmap("MANDEL.BMP")
        expected = b"".join(bytes((c6_to_8(r), c6_to_8(g), c6_to_8(b), 255))
                            for r, g, b in (colours[index] for index in pixels))
        self.expect_page([], text=False)

        def drawn():
            canvas = self.page.request("canvas")
            data, size = base64.b64decode(canvas["pixels"]), (canvas["width"], canvas["height"])
            return (data if size == (WIDTH, HEIGHT) and data == expected else None), lambda: (
                f"a canvas of {size[0]}x{size[1]}: {pixel_differences(data, expected, 4)}")
        data = wait_until(drawn, "the picture on the canvas")
        self.assertGreater(len({data[i:i + 4] for i in range(0, len(data), 4)}), 64, "many colours on the canvas")
        self.page.request("type", text="x")
        self.expect_page([PROMPT])

        # The picker takes the keyboard from the machine; a wrong size is
        # refused and nothing else changes.
        self.page.request("choose", path=self.wrong)
        refusal = ("Not booted: short.img has 1,474,048 bytes, but a 1.44 MB floppy image has exactly 1,474,560."
                   " The machine goes on as it was.")
        self.expect_page([PROMPT], status=refusal, refused=True)
        self.page.request("type", text="q")
        self.page.request("click", selector="#screen_container")
        self.page.request("type", text="ver")
        self.page.request("press", key="Enter")
        self.expect_page([PROMPT + "ver", *VER_LINES, PROMPT])

        # A good image of one's own boots; Restart boots it again.
        self.page.request("choose", path=self.own)
        self.expect_page(BOOT_LINES + [PROMPT], status="Running own.img.")
        self.page.request("click", selector="#screen_container")
        self.page.request("type", text="type note.txt")
        self.page.request("press", key="Enter")
        self.expect_page(BOOT_LINES + [PROMPT + "type note.txt", NOTE.decode(), PROMPT])
        self.page.request("click", selector="#restart")
        self.expect_page(BOOT_LINES + [PROMPT], status="Running own.img.")
        # The Restart button kept the keys; a click gives them back.
        self.page.request("type", text="zz")
        self.page.request("click", selector="#screen_container")
        self.page.request("type", text="ver")
        self.page.request("press", key="Enter")
        self.expect_page(BOOT_LINES + [PROMPT + "ver", *VER_LINES, PROMPT])

        report = self.page.request("report")
        self.assertEqual(report["errors"], [])
        address = self.page.process.args[2]
        outside = [url for url in report["requests"] if not url.startswith((address, "blob:" + address[:-1]))]
        self.assertEqual(outside, [], "requests beyond the served folder")
        served = sorted({url[len(address):] or "index.html" for url in report["requests"] if url.startswith(address)})
        self.assertEqual(served, SITE)

    def test_restart_while_the_emulator_loads(self):
        # On a slow host the emulator is still loading when Restart is
        # clicked: the restart waits for it, and one machine boots.
        self.page = NodeDriver(DRIVER, self.serve(), "--slow", "v86.wasm=2000")
        self.addCleanup(self.page.stop)
        wait_until(lambda: (any(url.endswith("/v86.wasm") for url in self.page.request("report")["requests"]),
                            lambda: "no request for v86.wasm yet"), "the emulator loading")
        self.assertTrue(self.page.request("screen")["status"].startswith("Loading"))
        self.page.request("click", selector="#restart")
        self.expect_page(BOOT_LINES + [PROMPT], status="Running tavrina.img.")
        self.page.request("click", selector="#screen_container")
        self.page.request("type", text="ver")
        self.page.request("press", key="Enter")
        self.expect_page(BOOT_LINES + [PROMPT + "ver", *VER_LINES, PROMPT], status="Running tavrina.img.")
        self.assertEqual(self.page.request("report")["errors"], [])

    def test_download_this_disk(self):
        self.page = NodeDriver(DRIVER, self.serve())
        self.addCleanup(self.page.stop)
        with open(self.image, "rb") as f:
            image = f.read()
        with open(self.own, "rb") as f:
            own = f.read()
        # A sector as the machine would write it, the last of the disk's
        # data area: the download must be the emulator's disk, not the file
        # the page fetched.
        written = bytearray(image)
        written[-512:] = NOTE.ljust(512, b"\0")
        steps = [("the default disk", None, "tavrina.img", image),
                 ("a sector written", (IMAGE_BYTES - 512, NOTE.ljust(512, b"\0")), "tavrina.img", bytes(written)),
                 ("one's own", "own", "own.img", own)]
        self.expect_page(BOOT_LINES + [PROMPT], status="Running tavrina.img.")
        for number, (case, step, name, expected) in enumerate(steps):
            with self.subTest(case):
                if step == "own":
                    self.page.request("choose", path=self.own)
                    self.expect_page(BOOT_LINES + [PROMPT], status="Running own.img.")
                elif step:
                    offset, data = step
                    self.page.request("disk-write", offset=offset, bytes=base64.b64encode(data).decode())
                folder = os.path.join(self.folder, f"download-{number}")
                os.mkdir(folder)
                saved = self.page.request("download", selector="#save", folder=folder)
                self.assertEqual(saved["name"], name)
                self.assertEqual(os.listdir(folder), [name])
                with open(saved["path"], "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), IMAGE_BYTES)
                self.assertTrue(data == expected, f"the saved {name} is not the disk's {case}")
        self.assertEqual(self.page.request("report")["errors"], [])

    def test_the_site_written_with_out(self):
        site = os.path.join(self.folder, "site")
        subprocess.run([sys.executable, WEB, "--image", self.image, "--out", site], check=True,
                       stderr=subprocess.DEVNULL)
        self.assertEqual(sorted(os.listdir(site)), sorted(SITE + ["book"]))
        # The page's links to the book and the labs lead into the site.
        with open(os.path.join(site, "index.html")) as f:
            links = re.findall(r'href="(book/[^"]+)"', f.read())
        self.assertEqual(links, ["book/index.html", "book/labs/index.html"])
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(site, link)), link)
        for name, original in (("tavrina.img", self.image), ("bios.bin", "/usr/share/seabios/bios.bin"),
                               ("vgabios-stdvga.bin", "/usr/share/seabios/vgabios-stdvga.bin")):
            with open(os.path.join(site, name), "rb") as copy, open(original, "rb") as f:
                self.assertEqual(copy.read(), f.read(), name)


if __name__ == "__main__":
    unittest.main()

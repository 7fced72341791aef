#!/usr/bin/env python3
"""The book of docs/book/: every file and name it cites is in the tree
(a lab page's may also be in its reference patch),
every excerpt's markers are found (and every marker in the tree belongs to
an excerpt), every picture builds, and every chapter ends with its
questions (and after them, if it has any, its open challenges). The book
is built once with tools/book into a scratch folder, which boots the
build's image in QEMU for the pictures of real data.

    python3 tests/system/test_book.py
"""
import glob
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
BOOK_TOOL = os.path.join(REPOSITORY, "tools", "book")
book = runpy.run_path(BOOK_TOOL)
BUILD = os.environ.get("TAVRINA_BUILD") or os.path.join(REPOSITORY, "build")

# In the order a reader meets the subsystems at boot.
CHAPTERS = ["01-boot", "02-console", "03-interrupts", "04-memory", "05-tasks", "06-programs",
            "07-keyboard", "08-floppy", "09-fat12", "10-vga", "11-shell"]
# Where a reader would rather look than read; the first three are of real data.
PICTURES = {"memory-map": "01-boot", "boot-timeline": "01-boot", "descriptors": "03-interrupts",
            "console-cells": "02-console", "idt-build": "03-interrupts", "pool-table": "04-memory",
            "task-switch": "05-tasks", "syscall-path": "06-programs", "key-press": "07-keyboard",
            "queue-ring": "07-keyboard", "floppy-command": "08-floppy", "file-read": "09-fat12",
            "replace-order": "09-fat12", "vga-mode-switch": "10-vga", "shell-command": "11-shell"}


def chapter_text(name):
    with open(os.path.join(REPOSITORY, "docs", "book", name + ".md")) as f:
        return f.read()


def marked_names():
    """{marker name: path} of every [book:NAME] in the tree's source."""
    names = {}
    for folder, subfolders, files in os.walk(REPOSITORY):
        subfolders[:] = [name for name in subfolders
                         if name not in book["SOURCE_SKIPPED"] and not name.startswith("build")]
        for file_name in files:
            path = os.path.join(folder, file_name)
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except (UnicodeDecodeError, OSError):
                continue
            for closing, name in book["MARKER"].findall(text):
                if not closing and os.path.abspath(path) not in (os.path.abspath(BOOK_TOOL),
                                                                  os.path.abspath(__file__)):
                    names[name] = os.path.relpath(path, REPOSITORY)
    return names


class ChapterTest(unittest.TestCase):
    def test_the_chapters_are_the_subsystems_in_boot_order(self):
        found = [os.path.splitext(os.path.basename(path))[0] for path in book["chapters"]()]
        self.assertEqual(found, CHAPTERS)

    def test_every_cited_file_and_name_is_in_the_tree(self):
        for name in CHAPTERS:
            with self.subTest(chapter=name):
                self.assertEqual(book["citation_problems"](chapter_text(name)), [])

    def test_the_citation_check_finds_what_is_missing(self):
        # The made-up names are put together here, so that this file does not hold them.
        quickly, field = "FsOpenFile" + "Quickly", "nowhere" + "Field"
        text = ("Open `fs/fat13.cpp`, `fs/fat12.cpp`, `programs/*.cpp` and `tests/host/sim/`; call "
                f"`{quickly}()`, `FsOpenFile()` and `KrnpScreen::{field}`; type `int $0x13`.")
        self.assertEqual(sorted(book["citation_problems"](text)),
                         sorted(["no file fs/fat13.cpp", f"no {quickly} in the source", f"no {field} in the source"]))

    def test_every_lab_page_cites_what_the_tree_or_its_reference_patch_has(self):
        for name, path in book["lab_pages"]():
            with self.subTest(lab=name), open(path) as f:
                self.assertEqual(book["lab_citation_problems"](name, f.read()), [])

    def test_the_lab_check_takes_the_patchs_names_and_no_others(self):
        # Put together here, so that this file does not hold the names.
        service, missing = "SYS_GET_" + "MOUSE", "KbdpDecode" + "Mouse"
        text = (f"Add `{service}` to `sdk/tavrina_interface.h`, write `programs/mouse.cpp` and "
                f"`{missing}()`; type `mouse` or `MOUSE`.")
        # The reference patch of the mouse lab adds the service and the program, not the routine.
        self.assertEqual(book["lab_citation_problems"]("3-mouse", text), [f"no {missing} in the source"])
        # Without a patch the check is the tree's own: on the tree as it is,
        # without the mouse, what the patch would add is missing too (a tree
        # with the lab done, as the labs' long proof runs this test in, has it).
        alone = sorted(book["lab_citation_problems"]("no-such-lab", text))
        self.assertEqual(alone, sorted(book["citation_problems"](text)))
        if not os.path.exists(os.path.join(REPOSITORY, "programs", "mouse.cpp")):
            self.assertEqual(alone, sorted([f"no {service} in the source", "no file programs/mouse.cpp",
                                            f"no {missing} in the source"]))

    def test_every_excerpt_is_found_and_every_marker_is_used(self):
        used = set()
        for name in CHAPTERS:
            for line in chapter_text(name).splitlines():
                match = book["EXCERPT_LINE"].match(line)
                if match:
                    path, marker = match.groups()
                    with self.subTest(chapter=name, excerpt=marker):
                        self.assertNotIn(marker, used, "an excerpt's name is used once")
                        self.assertTrue(book["excerpt"](path, marker))
                    used.add(marker)
        self.assertEqual(sorted(set(marked_names()) - used), [], "markers no chapter takes")
        self.assertGreaterEqual(len(used), len(CHAPTERS), "at least one excerpt a chapter on average")

    def test_a_missing_or_doubled_marker_stops_the_book(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "marked.cpp")  # absolute: joined to the tree, it stays itself
            with open(path, "w") as f:
                f.write("// [book:twice]\nint a;\n// [/book:twice]\n// [book:twice]\n")
            for marker in ("twice", "never-marked"):
                with self.subTest(marker=marker), self.assertRaises(book["BookError"]):
                    book["excerpt"](path, marker)

    def test_every_chapter_ends_with_two_or_three_questions(self):
        for name in CHAPTERS:
            with self.subTest(chapter=name):
                text = chapter_text(name)
                self.assertIn("\n## Questions\n", text)
                questions = text.rsplit("\n## Questions\n", 1)[1]
                # Open challenges, which no grader checks, may follow them.
                questions, _, challenges = questions.partition("\n## Open challenges\n")
                self.assertNotIn("\n#", questions, "the questions come last")
                self.assertNotIn("\n#", challenges, "the open challenges end the chapter")
                self.assertIn(len(re.findall(r"^\d+\. ", questions, re.M)), (2, 3))

    def test_each_picture_is_shown_where_it_belongs(self):
        for picture, chapter in PICTURES.items():
            with self.subTest(picture=picture):
                self.assertIn(picture, book["pictures_of"](chapter_text(chapter)))


@unittest.skipUnless(os.path.isfile(os.path.join(BUILD, "kernel.elf")), "no build")
class BuiltBookTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-book-")
        # --measure: the timeline of one boot now, not what an earlier bench kept.
        result = subprocess.run([sys.executable, BOOK_TOOL, "--build", BUILD, "--out", cls.folder, "--measure"],
                                capture_output=True, text=True, timeout=240)
        cls.output = result.stdout + result.stderr
        cls.returncode = result.returncode

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_book_builds(self):
        self.assertEqual(self.returncode, 0, self.output)
        for name in CHAPTERS:
            self.assertTrue(os.path.isfile(os.path.join(self.folder, name + ".html")), name)
        with open(os.path.join(self.folder, "index.html")) as f:
            index = f.read()
        for name in CHAPTERS:
            self.assertIn(f'href="{name}.html"', index)
        for lab in glob.glob(os.path.join(REPOSITORY, "labs", "*", "README.md")):
            lab_name = os.path.basename(os.path.dirname(lab))
            self.assertIn(f'href="labs/{lab_name}.html"', index)
            self.assertTrue(os.path.isfile(os.path.join(self.folder, "labs", lab_name + ".html")))

    def test_every_picture_builds(self):
        self.assertEqual(self.returncode, 0, self.output)
        for picture in PICTURES:
            with self.subTest(picture=picture):
                root = ElementTree.parse(os.path.join(self.folder, "pictures", picture + ".svg")).getroot()
                self.assertTrue(root.tag.endswith("svg"))
                self.assertGreater(len(list(root.iter())), 10, "a picture with something in it")

    def test_the_descriptor_picture_shows_the_running_table(self):
        # The TSS slots hold the bases the task manager gave them, so the
        # picture is of the table as it runs, not as it was linked.
        with open(os.path.join(self.folder, "pictures", "descriptors.svg")) as f:
            svg = f.read()
        for name in ("KERNEL_CODE_SEL", "THREAD_TSS_SEL", "SYSCALL_GATE_SEL"):
            self.assertIn(name, svg)
        self.assertIn("TSS, busy", svg)
        self.assertIn("call gate, 1 parameter word", svg)

    def test_excerpts_are_the_source_lines(self):
        self.assertEqual(self.returncode, 0, self.output)
        for name in CHAPTERS:
            with open(os.path.join(self.folder, name + ".md")) as f:
                built = f.read()
            self.assertNotIn("<!-- excerpt:", built)
            for line in chapter_text(name).splitlines():
                match = book["EXCERPT_LINE"].match(line)
                if match:
                    code = "\n".join(book["excerpt"](*match.groups()))
                    self.assertIn(code, built)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""System tests of SNAKE's best score and its keys: the best as SNAKE.TOP
holds it, shown beside the score; then what needs the writing services (a
best kept across runs, a disk that does not take it) and the arrow keys
(they need the keyboard driver's key values for them).

    python3 tests/system/test_snake.py
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import PROMPT  # noqa: E402
from programs import (ARROW_KEYS, build_full_disk, play_snake_to_a_bite, program,  # noqa: E402
                      snake_state, write_file)

TITLE = "SNAKE  steer: arrows, W A S D or I J K L  quit: Q or Esc"
WALL = 0x19
GAME_OVER = " Game over. Press Enter. "


def title_row(best, score):
    return f"{TITLE}  Best {best:4d}  Score {score:4d}"


def bites(score):
    return f"SNAKE: {score} bite{'' if score == 1 else 's'}."


class SnakeTest(BootedTest):
    def start(self, machine, best):
        machine.type_text("snake\n")
        machine.wait_until(lambda m: m.screen().row_text(0)[:79] == title_row(best, 0),
                           description=f"SNAKE's title with the best {best}")

    def end(self, machine, score):
        """Enter after the game: the bites on a cleared screen."""
        machine.send_key(["ret"])
        machine.expect_screen([bites(score), PROMPT], (4, 1))


class SnakeBestShownTest(SnakeTest):
    """The best score SNAKE.TOP holds, on disks with SNAKE alone."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-snake-")

    def test_the_best_is_the_number_the_file_starts_with(self):
        # The field has 78 x 22 cells: no game scores more.
        cases = [(None, 0), (b"42\r\n", 42), (b"7", 7), (b"1716\r\n", 1716), (b"1717\r\n", 0),
                 (b"4294967297\r\n", 0), (b"junk\r\n", 0), (b"", 0)]
        for number, (data, best) in enumerate(cases):
            with self.subTest(data=data):
                files = [program("SNAKE")]
                if data is not None:
                    files.append(f"{write_file(self.folder, f'{number}.TOP', data)}=SNAKE.TOP")
                machine = self.boot(build_image(os.path.join(self.folder, f"best{number}.img"), files))
                self.start(machine, best)
                machine.send_key(["q"])
                machine.wait_for_text(GAME_OVER)
                self.end(machine, 0)
                machine.stop()


class SnakeBestKeptTest(SnakeTest):
    """A best score written to the disk (it needs the writing services)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-snake-kept-")
        cls.image = os.path.join(build_folder(), "tavrina.img")

    def test_a_beaten_best_is_kept_across_runs(self):
        machine = self.boot()
        self.start(machine, 0)
        screen = play_snake_to_a_bite(machine)
        score = snake_state(screen)[2]
        self.assertEqual(screen.row_text(0)[:79], title_row(score, score))
        self.end(machine, score)
        machine.type_text("type snake.top\n")
        machine.expect_screen([bites(score), PROMPT + "type snake.top", str(score), "", PROMPT], (4, 4))
        machine.type_text("cls\n")
        machine.expect_screen([PROMPT], (4, 0))
        # The next game starts from it, and a game that does not beat it
        # leaves the file alone.
        self.start(machine, score)
        machine.send_key(["q"])
        machine.wait_for_text(GAME_OVER)
        self.end(machine, 0)
        machine.type_text("type snake.top\n")
        machine.expect_screen([bites(0), PROMPT + "type snake.top", str(score), "", PROMPT], (4, 4))

    def test_a_disk_that_does_not_take_the_best_is_told_on_the_wall(self):
        full = build_full_disk(self.folder, "full.img", [program("SNAKE")])
        for image, write_protected, reason in ((full, False, "Disk full"),
                                               (self.image, True, "Disk is write-protected")):
            with self.subTest(reason=reason):
                machine = self.boot(image, write_protected)
                self.start(machine, 0)
                play_snake_to_a_bite(machine)
                note = f" Best score not kept: {reason} "
                screen = machine.wait_for_text(note)
                self.assertEqual(screen.row_text(24), "  " + note + " " * (78 - len(note)))
                self.assertEqual([screen.attribute(c, 24) for c in range(80)], [WALL] * 80)
                self.assertIn(GAME_OVER, screen.row_text(12))
                self.end(machine, snake_state(screen)[2])
                machine.stop()


class SnakeArrowTest(SnakeTest):
    """The arrow keys steer (they need the keyboard driver's key values)."""

    @classmethod
    def setUpClass(cls):
        cls.image = os.path.join(build_folder(), "tavrina.img")

    def test_each_arrow_turns_the_snake_its_way(self):
        machine = self.boot()
        self.start(machine, 0)

        def head(m):
            return snake_state(m.screen())[0]
        # Moving right at first: down, left, up and right in turn.
        for key, (columns, rows) in (("down", (0, 1)), ("left", (-1, 0)), ("up", (0, -1)), ("right", (1, 0))):
            start = machine.wait_until(head, description="the snake's head")
            machine.send_key([key])

            def turned(m):
                now = head(m)
                return now is not None and (now[0] - start[0]) * columns + (now[1] - start[1]) * rows > 0
            machine.wait_until(turned, description=f"the snake turning {key}")
        machine.send_key(["q"])
        screen = machine.wait_for_text(GAME_OVER)
        self.end(machine, snake_state(screen)[2])

    def test_the_arrows_steer_to_a_bite(self):
        machine = self.boot()
        self.start(machine, 0)
        screen = play_snake_to_a_bite(machine, ARROW_KEYS)
        self.end(machine, snake_state(screen)[2])


if __name__ == "__main__":
    unittest.main()

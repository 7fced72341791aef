#!/usr/bin/env python3
"""Grades lab 3-mouse: a PS/2 mouse driver on IRQ 12, the service
SYS_GET_MOUSE and the program MOUSE.EXE, which moves a pointer over the
320x200 graphics screen.

The checks drive QEMU's PS/2 mouse through QMP (relative motion and
buttons) and read what the user sees: the frame buffer at 0xA0000 byte
for byte, the screendump's colours, the text screen and the cursor. Bytes
QEMU's devices never send go into the controller's output buffer through
QEMU's monitor, and one check stops its machine under the gdb stub to put
a key where it must not be lost: while start-up runs, and behind a mouse
byte.

    tools/grade 3-mouse        (or: python3 labs/3-mouse/grade.py --build DIR)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import BOOT_TIMEOUT, PROMPT, Grader, check_record_service, record_outside, record_words  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from shell_texts import BOOT_LINES, VER_LINES  # noqa: E402

WIDTH, HEIGHT = 320, 200
FRAME_BUFFER = 0xA0000
START = (160, 100)
SIDE = 4  # the pointer: a 4x4 square, its top-left corner at the position
BACKGROUND, POINTER, PRESSED = 1, 15, 12  # blue, white, light red
# Those colours as QEMU's screendump shows the text palette's 6-bit values.
SHOWN = {BACKGROUND: (0, 0, 0xA8), POINTER: (0xFF, 0xFF, 0xFF), PRESSED: (0xFF, 0x57, 0x57)}
WAIT = 10.0

grader = Grader("3-mouse")


def frame(x, y, colour=POINTER):
    """The whole frame buffer with the pointer at (x, y), cut off at the
    right and bottom edges."""
    pixels = bytearray([BACKGROUND]) * (WIDTH * HEIGHT)
    for row in range(y, min(y + SIDE, HEIGHT)):
        for column in range(x, min(x + SIDE, WIDTH)):
            pixels[row * WIDTH + column] = colour
    return bytes(pixels)


def describe(pixels):
    """What the frame buffer shows instead, in one line."""
    if pixels is None:
        return "nothing was read"
    others = [i for i, value in enumerate(pixels) if value != BACKGROUND]
    if len(others) > WIDTH * HEIGHT // 2:
        return f"most of the screen is not colour {BACKGROUND} (first pixel {pixels[0]}): no blue screen"
    if not others:
        return "no pixel differs from the background"
    first = others[0]
    colours = sorted({pixels[i] for i in others})
    return (f"{len(others)} pixels differ from the background, the first at "
            f"({first % WIDTH}, {first // WIDTH}), in colours {colours}")


def wait_for_pointer(machine, x, y, colour=POINTER, shell_may_answer=False):
    """Waits until the frame buffer is the blue screen with the pointer at
    (x, y); fails saying what it shows instead. With shell_may_answer, an
    ERROR line of the shell on the text screen fails it at once."""
    expected = frame(x, y, colour)
    seen = {}

    def shown(m):
        seen["pixels"] = m.read_memory(FRAME_BUFFER, len(expected))
        if seen["pixels"] == expected:
            return "shown"
        if shell_may_answer:
            errors = [row.strip() for row in m.screen().text().split("\n") if row.startswith("ERROR")]
            return errors[0] if errors else None
        return None
    try:
        outcome = machine.wait_until(shown, WAIT, f"the pointer at ({x}, {y})")
    except AssertionError:
        raise AssertionError(f"no pointer of colour {colour} at ({x}, {y}) on the blue screen within {WAIT:.0f} s: "
                             f"{describe(seen.get('pixels'))}") from None
    if outcome != "shown":
        raise AssertionError(f"the shell answered {outcome!r} to mouse")


def start_mouse(machine, at=START):
    """Runs MOUSE.EXE and waits for its first screen."""
    machine.type_text("mouse\n")
    wait_for_pointer(machine, *at, shell_may_answer=True)


def move(machine, **axes):
    """Relative motion of the mouse, e.g. move(machine, x=40) or y=-30:
    x to the right, y down the screen."""
    machine.qmp.execute("input-send-event", {"events": [
        {"type": "rel", "data": {"axis": axis, "value": value}} for axis, value in axes.items()]})


def button(machine, name, down):
    machine.qmp.execute("input-send-event", {"events": [
        {"type": "btn", "data": {"button": name, "down": down}}]})


def screendump(machine):
    """(width, height) and the set of colours on the display (QEMU shows
    320x200 doubled, as 640x400)."""
    path = os.path.join(machine.directory, "grade.ppm")
    machine.qmp.execute("screendump", {"filename": path})
    with open(path, "rb") as f:
        _, width, height, _, pixels = f.read().split(maxsplit=4)
    os.remove(path)
    return (int(width), int(height)), {tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)}


@grader.check("mouse: a blue 320x200 screen with the white 4x4 pointer at 160,100")
def _(machine):
    start_mouse(machine)
    # The palette: what the display shows is blue and white, nothing else.
    wanted = {SHOWN[BACKGROUND], SHOWN[POINTER]}
    try:
        machine.wait_until(lambda m: screendump(m)[1] == wanted, WAIT, "the display in blue and white")
    except AssertionError:
        raise AssertionError(f"the display shows the colours {sorted(screendump(machine)[1])[:8]}, "
                             f"not {sorted(wanted)} (blue and white)") from None


@grader.check("motion right, down, left and up moves the pointer by what the mouse sent")
def _(machine):
    start_mouse(machine)
    # 150 is more than one packet holds: QEMU splits it.
    for axis, value, position in (("x", 40, (200, 100)), ("y", 30, (200, 130)),
                                  ("x", -150, (50, 130)), ("y", -55, (50, 75))):
        move(machine, **{axis: value})
        wait_for_pointer(machine, *position)


@grader.check("the pointer stops at the screen's edges, its square cut off at the right and bottom")
def _(machine):
    start_mouse(machine)
    # After each edge a step back: the pointer stayed at the edge, and
    # comes away from it at once.
    for axis, value, position in (("x", 200, (319, 100)), ("y", 150, (319, 199)), ("x", -5, (314, 199)),
                                  ("y", -5, (314, 194)), ("x", -400, (0, 194)), ("y", -300, (0, 0)),
                                  ("x", 5, (5, 0)), ("y", 5, (5, 5))):
        move(machine, **{axis: value})
        wait_for_pointer(machine, *position)


@grader.check("the pointer is light red while the left button is down, also while it moves")
def _(machine):
    start_mouse(machine)
    # The right button changes nothing: the pointer stays white while it is held.
    button(machine, "right", True)
    button(machine, "left", True)
    wait_for_pointer(machine, *START, PRESSED)
    wanted = {SHOWN[BACKGROUND], SHOWN[PRESSED]}
    try:
        machine.wait_until(lambda m: screendump(m)[1] == wanted, WAIT, "the display in blue and light red")
    except AssertionError:
        raise AssertionError(f"with the left button down the display shows the colours "
                             f"{sorted(screendump(machine)[1])[:8]}, not {sorted(wanted)} (blue and light red)") \
            from None
    move(machine, x=20, y=10)
    wait_for_pointer(machine, 180, 110, PRESSED)
    button(machine, "left", False)
    wait_for_pointer(machine, 180, 110, POINTER)
    button(machine, "right", False)
    move(machine, x=-20)
    wait_for_pointer(machine, 160, 110, POINTER)


@grader.check("a key ends mouse: the prompt on a cleared text screen, and ver works after it")
def _(machine):
    start_mouse(machine)
    move(machine, x=30, y=-20)
    button(machine, "left", True)
    button(machine, "left", False)
    wait_for_pointer(machine, 190, 80)
    machine.send_key(["spc"])
    machine.expect_screen([PROMPT], (4, 0), timeout=WAIT)
    machine.wait_until(lambda m: screendump(m)[0] == (720, 400), WAIT, "a 720x400 text display")
    machine.type_text("ver\n")
    machine.expect_screen([PROMPT + "ver", *VER_LINES, PROMPT], (4, 6), timeout=WAIT)


# Scan codes (set 1, as the keyboard's driver takes them) of the keys the
# grader puts in the controller itself: press and release.
KEY_CODES = {"v": (0x2F, 0xAF), "e": (0x12, 0x92)}


def put_in_output_buffer(machine, command, value, taken=True):
    """A byte in the controller's output buffer through QEMU's monitor: as
    the keyboard's (controller command 0xD2) or the mouse's (0xD3); with
    taken, waits until the machine has taken it."""
    machine.qmp.human(f"o /b 0x64 {command:#04x}")
    machine.qmp.human(f"o /b 0x60 {value:#04x}")
    if taken:
        machine.wait_until(lambda m: not int(m.qmp.human("i /b 0x64").split("=")[1], 16) & 0x01, WAIT,
                           f"the byte {value:#04x} taken from the controller")


def mouse_interrupt_handler(machine):
    """Where vector 0x2C (IRQ 12) leads: the gate in the interrupt table
    that QEMU's monitor shows (the machine stopped)."""
    registers = machine.qmp.human("info registers")
    base = int(registers.split("IDT=")[1].split()[0], 16)
    gate = machine.gdb.read_memory(base + 8 * 0x2C, 8)
    return struct.unpack_from("<H", gate, 0)[0] | struct.unpack_from("<H", gate, 6)[0] << 16


def boot_with_a_key_in_start_up(key):
    """A machine whose key waits in the controller from the moment the
    keyboard's driver has started: whatever start-up does after that, the
    mouse's included, must leave it to the shell. (A stopped machine takes
    no input events, so the byte goes in through controller command 0xD2.)"""
    machine = Machine(grader.image, build=grader.build, gdb=True)
    machine.start()
    try:
        registers = machine.run_to("KbdInitializeDriver")
        (back,) = struct.unpack("<I", machine.gdb.read_memory(registers["esp"], 4))
        machine.run_to(back)
        put_in_output_buffer(machine, 0xD2, KEY_CODES[key][0], taken=False)
        machine.gdb.cont()
        machine.wait_for_text(PROMPT, timeout=BOOT_TIMEOUT)
        machine.wait_for_threads()
        put_in_output_buffer(machine, 0xD2, KEY_CODES[key][1])
    except BaseException:
        machine.stop()
        raise
    return machine


def key_behind_a_mouse_byte(machine, key):
    """Moves the mouse and stops the machine where IRQ 12 begins, its byte
    waiting; the key's press goes in behind it, so that the next byte the
    controller gives after the mouse's is the keyboard's."""
    machine.gdb.interrupt()
    handler = mouse_interrupt_handler(machine)
    machine.gdb.set_breakpoint(handler)
    machine.gdb.cont()
    move(machine, x=40, y=-15)
    try:
        machine.gdb.wait_stop(WAIT)
    except TimeoutError:
        raise AssertionError(f"no IRQ 12 at its handler (0x{handler:X}) within {WAIT:.0f} s of a mouse movement") \
            from None
    machine.gdb.remove_breakpoint(handler)
    put_in_output_buffer(machine, 0xD2, KEY_CODES[key][0], taken=False)
    machine.gdb.cont()
    put_in_output_buffer(machine, 0xD2, KEY_CODES[key][1])


@grader.check("a key typed while the machine starts reaches the prompt; there the mouse changes nothing on the "
              "screen, keys still work, one right behind a mouse byte too, and the driver follows the mouse: "
              "mouse then shows the pointer where it went", boot=False)
def _(_):
    machine = boot_with_a_key_in_start_up("v")
    try:
        try:
            machine.wait_until(lambda m: m.screen().row_text(len(BOOT_LINES)).rstrip() == PROMPT + "v", WAIT,
                               "the key typed during start-up")
        except AssertionError:
            raise AssertionError(f"the key v typed while the machine started is not at the prompt: row "
                                 f"{len(BOOT_LINES)} shows {machine.screen().row_text(len(BOOT_LINES)).rstrip()!r}") \
                from None
        key_behind_a_mouse_byte(machine, "e")
        # Motion and clicks between the keys: no message, no stray character.
        for step, key in enumerate("r\n"):
            move(machine, x=100 * (step + 1), y=-15)
            button(machine, "left", step % 2 == 0)
            machine.type_text(key)
        button(machine, "left", False)
        machine.expect_screen(BOOT_LINES + [PROMPT + "ver", *VER_LINES, PROMPT], (4, 8), timeout=WAIT)
        # The pointer went right 340 (to the edge) and up 45 while no program ran.
        start_mouse(machine, (319, 55))
    finally:
        machine.stop()


def send_mouse_bytes(machine, *values):
    """Bytes in the controller's output buffer as if the mouse had sent
    them, one at a time: controller command 0xD3 (write the auxiliary
    device's output buffer) through QEMU's monitor, each byte taken before
    the next is written. The grader's way to send what QEMU's mouse never
    does: a stray byte, a packet's tail, an overflow bit."""
    for value in values:
        put_in_output_buffer(machine, 0xD3, value)


@grader.check("packets that tell no distance move nothing: an overflowed packet is dropped whole, a stray byte "
              "never starts a packet, and after a packet's first byte is lost the driver falls into step again; "
              "counts past 127 move by their 9 bits")
def _(machine):
    start_mouse(machine)
    # Overflow in x (80 to the right) and in y (80 down): neither may move it.
    send_mouse_bytes(machine, 0x48, 0x50, 0x00, 0x88, 0x00, 0x50)
    move(machine, x=10)
    try:
        wait_for_pointer(machine, 170, 100)
    except AssertionError as failure:
        raise AssertionError(f"after two packets with an overflow bit and a move of 10 to the right: {failure}") \
            from None
    # A byte without bit 3 between packets, as the end of a broken one.
    send_mouse_bytes(machine, 0x00)
    move(machine, x=20, y=10)
    try:
        wait_for_pointer(machine, 190, 110)
    except AssertionError as failure:
        raise AssertionError(f"after a stray byte 0x00 and a move of 20 right, 10 down: {failure}") from None
    # The last two bytes of a packet whose first was lost (0x28 has bit 3):
    # where the pointer lands is anyone's guess, but a few packets later the
    # driver must be in step, and the edges tell where it is again.
    send_mouse_bytes(machine, 0x28, 0x00)
    for _ in range(3):
        move(machine, x=1)
    move(machine, x=-400, y=-300)
    move(machine, x=20, y=10)
    try:
        wait_for_pointer(machine, 20, 10)
    except AssertionError as failure:
        raise AssertionError("after a packet's last two bytes 0x28 0x00, three moves of 1 to the right, a move to "
                             f"the top left corner and one of 20 right, 10 down: {failure}") from None
    # Counts past 127 either way, which QEMU's mouse never sends: 9-bit two's
    # complement, the sign in the first byte. Right 130 with 150 towards the
    # user (down), then left 140 with 140 away from the user (up).
    for packet, position, what in (((0x28, 0x82, 0x6A), (150, 160), "right 130, down 150"),
                                   ((0x18, 0x74, 0x8C), (10, 20), "left 140, up 140")):
        send_mouse_bytes(machine, *packet)
        try:
            wait_for_pointer(machine, *position)
        except AssertionError as failure:
            raise AssertionError(f"after the packet {' '.join(f'{b:#04x}' for b in packet)} ({what}): {failure}") \
                from None


def assert_pointer_at_start(machine, words, where):
    """x, y and the buttons of a mouse that has not moved since start-up."""
    if words != [START[0], START[1], 0]:
        raise AssertionError(f"the record at {where} holds {words}, not x {START[0]}, y {START[1]} and no button "
                             "(the pointer as start-up leaves it)")


@grader.check("the grader's own program RECORD: SYS_GET_MOUSE refuses every 12-byte record not wholly inside the "
              "program's memory or the video memory and writes nothing outside them; it fills the program's own "
              "records, at both ends of its memory, with the pointer and not one byte more, and after the mouse moved "
              "at the prompt with the middle button held, with the pointer there and TV_MOUSE_MIDDLE", boot=False)
def _(_):
    check_record_service(grader, 12, True, assert_pointer_at_start, then=record_after_moving)


def record_after_moving(machine):
    """At the prompt, the middle button held, the mouse goes right 7 and
    down 3: RECORD, run again, gets x 167, y 103 and TV_MOUSE_MIDDLE."""
    button(machine, "middle", True)
    move(machine, x=7, y=3)
    machine.type_text("cls\n")
    machine.wait_until(lambda m: m.cursor() == (len(PROMPT), 0), WAIT, "a cleared screen")
    machine.type_text("record 12\n")
    row = 1 + len(record_outside(12)) + 2
    machine.wait_until(lambda m: m.screen().row_text(row + 6).rstrip() == "KEY", WAIT, "RECORD's last line")
    words = record_words(machine.screen().row_text(row).rstrip(), 12, "the program's own record")
    if words != [167, 103, 4]:
        raise AssertionError(f"with the middle button held and the mouse moved right 7, down 3 at the prompt, the "
                             f"program's own record holds {words}, not [167, 103, 4] (x, y, TV_MOUSE_MIDDLE)")


grader.run()

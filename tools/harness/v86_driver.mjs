// Boots a floppy image in v86 under Node.js and answers a test over its
// standard input and output, one JSON object a line each way:
//
//   node tools/harness/v86_driver.mjs IMAGE
//
// The machine is the one of machine.json beside this script: its memory,
// the image in floppy drive A, boot from it, no network card, the standard
// VGA, and the firmware it names for v86.
//
//   {"op": "screen"}               the text screen: "raw", the 4,000 bytes of
//                                  the text buffer in hex (character and
//                                  attribute of each cell, as at 0xB8000);
//                                  "rows", the 25 rows as the screen adapter
//                                  shows them; "cursor", [column, row] from
//                                  the CRT controller; "graphical"; "started"
//   {"op": "frame"}                mode 0x13's 64,000 pixel indexes in base64
//                                  and "palette", 256 numbers 0xRRGGBB
//   {"op": "type", "text": "dir\n"}             keys of a US keyboard
//   {"op": "scancodes", "codes": [57, 185]}     raw set-1 scan codes
//   {"op": "quit"}
//
// Every answer carries "ms": host milliseconds since the emulator was made,
// for timings taken by tools/bench (the tests assert none). The BIOS is
// Debian's SeaBIOS (machine.json names its files), since the npm package
// ships none.
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { createRequire } from "node:module";
import { V86 } from "v86";

// Standard output is the answers' channel: v86's own messages go to stderr.
console.log = console.error;

const TEXT_BYTES = 80 * 25 * 2;
const FRAME_PIXELS = 320 * 200;

const [image] = process.argv.slice(2);
if (!image) {
    process.stderr.write("usage: v86_driver.mjs IMAGE\n");
    process.exit(2);
}
const machine = JSON.parse(fs.readFileSync(new URL("machine.json", import.meta.url), "utf8"));
// What v86 cannot be told otherwise: it boots the floppy of drive A, has no
// network card without a relay, and shows the VGA its VGA BIOS drives.
for (const [fact, value] of [["floppy", "A"], ["boot", "floppy"], ["network", "none"], ["display", "std"]]) {
    const given = fact === "floppy" ? machine.floppy.drive : machine[fact];
    if (given !== value) {
        process.stderr.write(`v86_driver.mjs: machine.json's ${fact} is ${given}; v86 runs only ${value}\n`);
        process.exit(2);
    }
}

function fileBuffer(name) {
    const data = fs.readFileSync(name);
    return { buffer: data.buffer.slice(data.byteOffset, data.byteOffset + data.length) };
}

const v86Folder = path.dirname(createRequire(import.meta.url).resolve("v86"));
const madeAt = performance.now();
const emulator = new V86({
    wasm_path: path.join(v86Folder, "v86.wasm"),
    bios: fileBuffer(machine.firmware.v86.bios),
    vga_bios: fileBuffer(machine.firmware.v86.vga_bios),
    fda: fileBuffer(image),
    // The memory of every emulator's machine, so that all size the same pool.
    memory_size: machine.memory_mb * 1024 * 1024,
    autostart: true,
});
let started = false;
emulator.add_listener("emulator-started", () => { started = true; });

function vga() {
    return emulator.v86.cpu.devices.vga;
}

function screen() {
    if (!started) {
        return { started };
    }
    const device = vga();
    // In text mode v86 keeps the text buffer's bytes as they are, in plane 0.
    const raw = Buffer.from(device.plane0.subarray(0, TEXT_BYTES));
    const cursor = device.cursor_address;
    return {
        started,
        raw: raw.toString("hex"),
        rows: emulator.screen_adapter.get_text_screen(),
        cursor: [cursor % 80, Math.floor(cursor / 80)],
        graphical: device.graphical_mode,
    };
}

function frame() {
    const device = vga();
    const planes = [device.plane0, device.plane1, device.plane2, device.plane3];
    // Chain 4, as on a real VGA: the low two address bits choose the plane,
    // and the byte within it keeps the address with those bits cleared.
    const pixels = Buffer.alloc(FRAME_PIXELS);
    for (let address = 0; address < FRAME_PIXELS; address++) {
        pixels[address] = planes[address & 3][address & ~3];
    }
    return { pixels: pixels.toString("base64"), palette: Array.from(device.vga256_palette) };
}

function answer(request) {
    switch (request.op) {
        case "screen":
            return screen();
        case "frame":
            return frame();
        case "type":
            emulator.keyboard_send_text(request.text);
            return {};
        case "scancodes":
            emulator.keyboard_send_scancodes(request.codes);
            return {};
        case "disk":
            // The floppy as the guest's writes left it.
            return { bytes: Buffer.from(emulator.get_disk_fda()).toString("hex") };
        case "memory":
            // Guest RAM (not the VGA's memory, which v86 keeps apart).
            return { bytes: Buffer.from(emulator.read_memory(request.address, request.size)).toString("hex") };
        default:
            throw new Error(`unknown request ${JSON.stringify(request)}`);
    }
}

const input = readline.createInterface({ input: process.stdin });
input.on("line", line => {
    const request = JSON.parse(line);
    if (request.op === "quit") {
        process.exit(0);
    }
    let reply;
    try {
        reply = answer(request);
    } catch (error) {
        reply = { error: String(error.stack || error) };
    }
    reply.ms = performance.now() - madeAt;
    process.stdout.write(JSON.stringify(reply) + "\n");
});
input.on("close", () => process.exit(0));

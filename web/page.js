// Boots Tavrina OS in v86 and lets the visitor type into it, restart it,
// boot a floppy image of their own, or save the floppy as it is now.
// Everything comes from this folder.
"use strict";

// The PC of tools/harness/machine.json, which tools/web writes in here.
const MACHINE = "@MACHINE@";
const FLOPPY_BYTES = MACHINE.floppy.bytes;  // a 1.44 MB disk: 80 cylinders, 2 heads, 18 sectors
// The site keeps the firmware under the names of machine.json's files.
const FIRMWARE = [MACHINE.firmware.v86.bios, MACHINE.firmware.v86.vga_bios].map(file => file.split("/").pop());
const DEFAULT_IMAGE = "tavrina.img";

const container = document.getElementById("screen_container");
const statusLine = document.getElementById("status");
const picker = document.getElementById("own");

let emulator = null;
let firmware = null;   // the two BIOS files, fetched once
let disk = null;       // {name, bytes} of the floppy that boots on Restart

function say(text, refused = false) {
    statusLine.textContent = text;
    statusLine.classList.toggle("refused", refused);
}

async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) {
        throw new Error(`${url}: ${response.status} ${response.statusText}`);
    }
    return response.arrayBuffer();
}

function setTyping(on) {
    container.classList.toggle("typing", on);
    if (emulator) {
        emulator.keyboard_set_enabled(on);
    }
}

async function start(name, bytes) {
    if (emulator) {
        await emulator.destroy();
        emulator = null;
    }
    firmware = firmware || await Promise.all(FIRMWARE.map(fetchBytes));
    disk = { name, bytes };
    const made = new V86({
        wasm_path: "v86.wasm",
        bios: { buffer: firmware[0] },
        vga_bios: { buffer: firmware[1] },
        // A copy, so that Restart always boots the disk as it was chosen.
        fda: { buffer: bytes.slice(0) },
        memory_size: MACHINE.memory_mb * 1024 * 1024,
        screen: { container },
        disable_mouse: true,
        // The system never sounds the PC speaker; its emulation would keep
        // an audio stream running, a core's tenth on an idle tab.
        disable_speaker: true,
        autostart: true,
    });
    // The emulator's keyboard exists only once it has loaded (and starts out
    // taking every key), and only a loaded emulator can be destroyed: the
    // boot is done, and the next may begin, when it has.
    await new Promise(resolve => made.add_listener("emulator-loaded", resolve));
    emulator = made;
    // Keys reach the machine only after a click on the screen, so that the
    // page's own controls keep theirs.
    emulator.keyboard_set_enabled(container.classList.contains("typing"));
    say(`Running ${name}.`);
}

// One boot after the other: a second click on Restart waits for the first.
let boots = Promise.resolve();
function boot(name, bytes) {
    boots = boots.catch(() => {}).then(() => start(name, bytes));
    return boots;
}

async function bootOwn(file) {
    if (file.size !== FLOPPY_BYTES) {
        say(`Not booted: ${file.name} has ${file.size.toLocaleString("en-US")} bytes, but a 1.44 MB floppy image has`
            + ` exactly ${FLOPPY_BYTES.toLocaleString("en-US")}. The machine goes on as it was.`, true);
        return;
    }
    await boot(file.name, await file.arrayBuffer());
}

// The floppy as the machine has it now, with what was written on it, saved
// under the name it booted with.
function saveDisk() {
    const bytes = emulator && emulator.get_disk_fda();
    if (!bytes) {
        say("Nothing to download yet: the machine is still starting.", true);
        return;
    }
    // The Blob copies the bytes: later writes do not reach this download.
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = disk.name;
    link.click();
    // The browser reads the blob after the click returns.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

document.addEventListener("mousedown", event => setTyping(container.contains(event.target)));
document.getElementById("restart").addEventListener("click", () => {
    if (disk) {
        boot(disk.name, disk.bytes).catch(error => say(`Could not restart: ${error.message}`, true));
    }
});
document.getElementById("save").addEventListener("click", saveDisk);
picker.addEventListener("change", () => {
    const file = picker.files[0];
    // Cleared, so that choosing the same file again boots it again.
    picker.value = "";
    if (file) {
        bootOwn(file).catch(error => say(`Could not boot ${file.name}: ${error.message}`, true));
    }
});

say("Loading the emulator and the floppy image...");
fetchBytes(DEFAULT_IMAGE)
    .then(bytes => boot(DEFAULT_IMAGE, bytes))
    .catch(error => say(`Could not start the machine: ${error.message}`, true));

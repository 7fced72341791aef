// Opens the page in headless Chromium (Debian's /usr/bin/chromium, driven by
// puppeteer-core) and acts on it as a visitor would, for the page test, over
// standard input and output: one JSON object a line each way.
//
//   node tests/system/page_driver.mjs URL [--slow NAME=MS]
//
// --slow holds back every answer for a file of the site named NAME by MS
// milliseconds, as a slow web host would.
//
//   {"op": "screen"}                  what the page shows: "rows" (the text
//                                     mode's 25 rows), "text" and "canvas"
//                                     (which of the two is visible),
//                                     "status" and "refused" (its message),
//                                     "download" (the link's address and
//                                     file name)
//   {"op": "canvas"}                  the canvas's pixels, RGBA in base64,
//                                     with "width" and "height"
//   {"op": "click", "selector": S}    a mouse click on the element
//   {"op": "type", "text": T}         key events, one key per character
//   {"op": "press", "key": "Enter"}
//   {"op": "choose", "path": P}       the file picker, answered with P
//   {"op": "download", "selector": S, "folder": F}
//                                     a click on the element, and the file
//                                     it downloads saved into F: "name"
//                                     (the page's name for it) and "path"
//   {"op": "disk-write", "offset": N, "bytes": B}
//                                     B (base64) into the emulator's floppy
//                                     at byte N, as the machine would write
//   {"op": "screenshot", "path": P}   the whole page as a PNG file
//   {"op": "report"}                  "errors" (script errors and console
//                                     errors) and "requests" (every URL)
//   {"op": "browser"}                 "pid", the browser's process id (its
//                                     other processes are its descendants)
//   {"op": "quit"}
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const CHROMIUM = "/usr/bin/chromium";
const [url, ...options] = process.argv.slice(2);
const slow = new Map();
for (let i = 0; i < options.length; i += 2) {
    if (options[i] !== "--slow") {
        throw new Error(`unknown option ${options[i]}`);
    }
    const [name, ms] = options[i + 1].split("=");
    slow.set(name, Number(ms));
}

const errors = [];
const requests = [];
const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Chromium's sandbox refuses to run as root.
    args: process.getuid() === 0 ? ["--no-sandbox"] : [],
});
const page = await browser.newPage();
// Wide and tall enough for v86 to draw the 320x200 modes at twice the size.
await page.setViewport({ width: 800, height: 720 });
page.on("pageerror", error => errors.push(`script error: ${error.message}`));
page.on("console", message => {
    if (message.type() === "error") {
        errors.push(`console: ${message.text()}`);
    }
});
page.on("requestfailed", request => errors.push(`failed: ${request.url()}`));
page.on("request", request => requests.push(request.url()));
if (slow.size > 0) {
    await page.setRequestInterception(true);
    page.on("request", request => {
        const ms = slow.get(new URL(request.url()).pathname.split("/").pop());
        setTimeout(() => request.continue(), ms || 0);
    });
}
await page.goto(url);

function shown() {
    const text = document.getElementById("text");
    const canvas = document.getElementById("graphics");
    const status = document.getElementById("status");
    const download = document.getElementById("download");
    return {
        rows: Array.from(text.children, row => row.textContent),
        text: getComputedStyle(text).display !== "none",
        canvas: getComputedStyle(canvas).display !== "none",
        status: status.textContent,
        refused: status.classList.contains("refused"),
        download: [download.href, download.getAttribute("download")],
    };
}

function pixels() {
    const canvas = document.getElementById("graphics");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = "";
    for (let i = 0; i < data.length; i += 0x8000) {
        binary += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return { width: canvas.width, height: canvas.height, pixels: btoa(binary) };
}

// The browser saves downloads into a folder the request names, and says
// when each has been written.
const browserSession = await browser.target().createCDPSession();
const downloads = new Map();   // guid: {name, done (a promise of the state)}
browserSession.on("Browser.downloadWillBegin", event => {
    let settle;
    downloads.set(event.guid, { name: event.suggestedFilename, done: new Promise(resolve => { settle = resolve; }) });
    downloads.get(event.guid).settle = settle;
});
browserSession.on("Browser.downloadProgress", event => {
    if (event.state !== "inProgress" && downloads.has(event.guid)) {
        downloads.get(event.guid).settle(event.state);
    }
});

async function download(selector, folder) {
    await browserSession.send("Browser.setDownloadBehavior",
                              { behavior: "allow", downloadPath: folder, eventsEnabled: true });
    const before = new Set(downloads.keys());
    await page.click(selector);
    // The click's download, once it has begun, within a time limit.
    for (let tries = 0; ; tries++) {
        const guid = [...downloads.keys()].find(key => !before.has(key));
        if (guid) {
            const { name, done } = downloads.get(guid);
            const state = await done;
            if (state !== "completed") {
                throw new Error(`the download of ${name} ended ${state}`);
            }
            return { name, path: `${folder}/${name}` };
        }
        if (tries === 200) {
            throw new Error(`a click on ${selector} downloaded nothing`);
        }
        await new Promise(resolve => setTimeout(resolve, 50));
    }
}

function writeDisk(offset, base64) {
    const bytes = Uint8Array.from(atob(base64), c => c.charCodeAt(0));
    emulator.get_disk_fda().set(bytes, offset);
}

async function answer(request) {
    switch (request.op) {
        case "screen":
            return page.evaluate(shown);
        case "canvas":
            return page.evaluate(pixels);
        case "click":
            await page.click(request.selector);
            return {};
        case "type":
            await page.keyboard.type(request.text);
            return {};
        case "press":
            await page.keyboard.press(request.key);
            return {};
        case "choose": {
            const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(".picker")]);
            await chooser.accept([request.path]);
            return {};
        }
        case "download":
            return download(request.selector, request.folder);
        case "disk-write":
            await page.evaluate(writeDisk, request.offset, request.bytes);
            return {};
        case "screenshot":
            await page.screenshot({ path: request.path, fullPage: true });
            return {};
        case "report":
            return { errors, requests };
        case "browser":
            return { pid: browser.process().pid };
        default:
            throw new Error(`unknown request ${JSON.stringify(request)}`);
    }
}

async function quit() {
    await browser.close();
    process.exit(0);
}

// One request at a time, in order: a click must land before the keys after it.
let queue = Promise.resolve();
const input = readline.createInterface({ input: process.stdin });
input.on("line", line => {
    const request = JSON.parse(line);
    queue = queue.then(async () => {
        if (request.op === "quit") {
            await quit();
        }
        let reply;
        try {
            reply = await answer(request);
        } catch (error) {
            reply = { error: String(error.stack || error) };
        }
        process.stdout.write(JSON.stringify(reply) + "\n");
    });
});
input.on("close", () => { queue = queue.then(quit); });

// The desktop of the end-to-end run: a display of its own (Xvfb) with a window manager
// (openbox, so that windows get the focus and keys reach them), the mouse and keyboard
// (xdotool), screenshots (ImageMagick's import) and reading the screen (tesseract).
import path from "node:path";
import { copyFileSync } from "node:fs";
import { log, run, start, waitFor } from "./processes.mjs";

const SCREEN = { width: 1280, height: 800 };
// Window-relative spots of the page's activity rail (the window is 960 × 620 and the
// rail's buttons sit at its foot).
const RAIL = { x: 32, updatesFromBottom: 86, settingsFromBottom: 36 };
// The dialog is 440 px wide and centred; its column, below the title bar, is what is read.
const DIALOG_COLUMN = { left: 250, width: 460, top: 46 };
const TITLE_BAR = { left: 0, width: 420, top: 0, height: 46 };
const CLOSE_FROM_RIGHT = 23;

// OCR and the page write some characters differently; both sides are compared in this form.
export function normalize(text) {
  return text
    .replace(/[\u2018\u2019`\u00b4]/g, "'")
    .replace(/[\u201c\u201d]/g, '"')
    .replace(/\u2026/g, "...")
    .replace(/\u00b7/g, "-")
    .replace(/\s+/g, " ")
    .trim();
}

export class Desktop {
  constructor(display, processes, workDir, artifactsDir) {
    this.display = display;
    this.processes = processes;
    this.workDir = workDir;
    this.artifactsDir = artifactsDir;
    this.shots = 0;
    this.env = { ...process.env, DISPLAY: display };
  }

  static async start(workDir, artifactsDir) {
    const xvfb = start(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp", "-noreset"],
      { logFile: path.join(workDir, "xvfb.log"), extraFds: ["pipe"] },
    );
    const number = await new Promise((resolve, reject) => {
      let text = "";
      xvfb.child.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      xvfb.ended.then(() => reject(new Error(`Xvfb ended: ${xvfb.output()}`)));
    });
    const display = `:${number}`;
    const env = { ...process.env, DISPLAY: display };
    const openbox = start("openbox", ["--sm-disable"], { env, logFile: path.join(workDir, "openbox.log") });
    // The window manager is up once it has announced itself on the root window.
    await waitFor("the window manager", async () => {
      const { stdout } = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env });
      return /window id/.test(stdout);
    });
    log(`display ${display} with openbox`);
    return new Desktop(display, [xvfb, openbox], workDir, artifactsDir);
  }

  async xdotool(...args) {
    return (await run("xdotool", args, { env: this.env })).stdout.trim();
  }

  // The visible window "Ovalin Updater" of process `pid`.
  async windowOf(pid, timeout = 30000) {
    return waitFor(
      `the window of process ${pid}`,
      async () => {
        const found = await this.xdotool("search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Ovalin Updater$").catch(() => "");
        const id = found.split("\n").filter(Boolean)[0];
        if (!id) return null;
        const geometry = await this.xdotool("getwindowgeometry", "--shell", id);
        const value = (key) => Number(new RegExp(`^${key}=(\\d+)`, "m").exec(geometry)[1]);
        return { id, x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
      },
      { timeout },
    );
  }

  async click(window, x, y) {
    await this.xdotool("mousemove", "--window", window.id, String(x), String(y), "click", "1");
  }

  async clickCheckForUpdates(window) {
    await this.click(window, RAIL.x, window.height - RAIL.updatesFromBottom);
  }

  async clickSettings(window) {
    await this.click(window, RAIL.x, window.height - RAIL.settingsFromBottom);
  }

  // Keys go to the window that has the focus, as a person's would.
  async press(window, ...keys) {
    await this.xdotool("windowactivate", "--sync", window.id);
    for (const key of keys) await this.xdotool("key", "--clearmodifiers", key);
  }

  async screenshot(file) {
    await run("import", ["-window", "root", file], { env: this.env });
    return file;
  }

  // The text in one region of the window, read twice: from the grey image as one block,
  // which suits the running text, and from a black-and-white one as scattered words, which
  // suits the buttons.
  async read(shot, window, region) {
    const crop = `${region.width}x${region.height}+${window.x + region.left}+${window.y + region.top}`;
    const passes = [
      { steps: ["-negate"], layout: "6" },
      { steps: ["-threshold", "50%", "-negate"], layout: "11" },
    ];
    const texts = await Promise.all(
      passes.map(async ({ steps, layout }, i) => {
        const image = path.join(this.workDir, `ocr-${i}.png`);
        await run("convert", [shot, "-crop", crop, "+repage", "-colorspace", "Gray", "-resize", "150%", ...steps, image]);
        const { stdout } = await run("tesseract", [image, "-", "--psm", layout], {
          env: { ...process.env, OMP_THREAD_LIMIT: "1" },
        });
        return normalize(stdout);
      }),
    );
    return texts.join(" | ");
  }

  readDialog(shot, window) {
    const region = { ...DIALOG_COLUMN, height: window.height - DIALOG_COLUMN.top };
    return this.read(shot, window, region);
  }

  readTitleBar(shot, window) {
    return this.read(shot, window, TITLE_BAR);
  }

  // Waits until the window shows every text of `dialog` (in the dialog's column) and of
  // `titleBar`, and none of `absent` in the dialog's column; keeps that screen as the
  // artifact `name`. On time-out the last screen is kept instead, and what was read on it
  // goes into the error.
  async expect(window, name, { dialog = [], titleBar = [], absent = [], timeout = 20000 } = {}) {
    const shot = path.join(this.workDir, "screen.png");
    let seen = {};
    // OCR may join or split words: the comparison ignores white space.
    const squeeze = (text) => normalize(text).replace(/ /g, "");
    const has = (text, wanted) => squeeze(text).includes(squeeze(wanted));
    const shows = (text, texts) => texts.every((t) => has(text, t));
    try {
      await waitFor(
        `"${name}"`,
        async () => {
          await this.screenshot(shot);
          seen = { dialog: await this.readDialog(shot, window) };
          if (titleBar.length) seen.titleBar = await this.readTitleBar(shot, window);
          return shows(seen.dialog, dialog) && absent.every((t) => !has(seen.dialog, t)) &&
            (!titleBar.length || shows(seen.titleBar, titleBar));
        },
        { timeout, interval: 100 },
      );
    } catch (error) {
      this.keep(shot, `${name}-FAILED`);
      error.message += `\nexpected ${JSON.stringify({ dialog, titleBar, absent })}\nthe window read ${JSON.stringify(seen)}`;
      throw error;
    }
    this.keep(shot, name);
    log(`screen "${name}": ${seen.titleBar ? `${seen.titleBar} | ` : ""}${seen.dialog}`);
    return seen;
  }

  // The page's own close button, at the right end of its title bar.
  async closeWindow(window) {
    await this.click(window, window.width - CLOSE_FROM_RIGHT, TITLE_BAR.height / 2);
  }

  // Keeps a screenshot as the next numbered artifact.
  keep(shot, name) {
    this.shots += 1;
    const file = path.join(this.artifactsDir, `${String(this.shots).padStart(2, "0")}-${name}.png`);
    copyFileSync(shot, file);
    return file;
  }

  async stop() {
    for (const handle of [...this.processes].reverse()) await handle.stop();
  }
}

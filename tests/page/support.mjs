// Shared helpers of the page tests: Debian's chromium through playwright-core, a loopback
// static server for ui/ with the application's policy, and a fake of the shell's page API.
import { createServer } from "node:http";
import { after } from "node:test";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { chromium } from "playwright-core";

export const root = fileURLToPath(new URL("../../", import.meta.url));
export const uiDir = path.join(root, "ui");
export const pageApiSource = await readFile(path.join(root, "plugins/updater/page_api.js"), "utf8");

// The application's policy (without the script hashes, which 'self' covers here).
export const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

export async function startServer() {
  const server = createServer(async (request, response) => {
    const { pathname } = new URL(request.url, "http://127.0.0.1");
    if (pathname === "/blank.html") {
      response.writeHead(200, { "content-type": TYPES[".html"], "content-security-policy": POLICY });
      response.end("<!DOCTYPE html><title>blank</title>");
      return;
    }
    const name = pathname === "/" ? "index.html" : pathname.slice(1);
    if (!/^[a-z]+\.(html|js|css|svg)$/.test(name)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(path.join(uiDir, name));
      const headers = { "content-type": TYPES[path.extname(name)], "cache-control": "no-store" };
      if (name.endsWith(".html")) headers["content-security-policy"] = POLICY;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--allow-file-access-from-files", "--no-sandbox"],
  });
}

// The server and a browser for the tests of one file, both closed after them.
export async function pageSession() {
  const server = await startServer();
  const browser = await launch().catch(async (error) => {
    await server.close();
    throw error;
  });
  after(async () => {
    await browser.close();
    await server.close();
  });
  return { server, browser };
}

// Records violations of the page's policy (inline styles or scripts would show up here).
function watchPolicy() {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(`${event.violatedDirective}: ${event.blockedURI}`);
  });
}

// A fake of the shell's page-side global object. `config.answers` maps a command to a list of
// answers used in turn (the last one repeats): {value}, {error}, {hold: true} (settled later
// through __fake.settle) or, for downloads, {events, value} (events go over the channel first).
export function fakeShell(config) {
  const calls = [];
  const held = [];
  const channels = new Map();
  const used = {};
  let nextChannel = 1;

  const defaults = {
    updater_mode: [{ value: "live" }],
    "plugin:app|version": [{ value: "0.3.0" }],
    "plugin:window|is_maximized": [{ value: false }],
  };
  const answers = { ...defaults, ...config.answers };

  function answerFor(cmd) {
    const list = answers[cmd];
    if (!list) return { value: null };
    const index = used[cmd] ?? 0;
    used[cmd] = index + 1;
    return list[Math.min(index, list.length - 1)];
  }

  function invoke(cmd, args = {}) {
    // The native side sees the arguments as JSON, channels as their marker text.
    const sent = JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args: sent });
    const answer = answerFor(cmd);
    return new Promise((resolve, reject) => {
      if (answer.hold) {
        held.push({ cmd, args: sent, resolve, reject });
        return;
      }
      if (answer.events) {
        const id = Number(String(sent.onEvent).split(":")[1]);
        const channel = channels.get(id);
        for (const message of answer.events) channel.onmessage?.(message);
      }
      // Answers arrive asynchronously but need no timer, so fake time does not hold them up.
      queueMicrotask(() => ("error" in answer ? reject(answer.error) : resolve(answer.value)));
    });
  }

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = undefined;
      channels.set(this.id, this);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  class Resource {
    #rid;
    constructor(rid) {
      this.#rid = rid;
    }
    get rid() {
      return this.#rid;
    }
    async close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  const windowHandle = {
    minimize: () => invoke("plugin:window|minimize", { label: "main" }),
    toggleMaximize: () => invoke("plugin:window|toggle_maximize", { label: "main" }),
    close: () => invoke("plugin:window|close", { label: "main" }),
    isMaximized: () => invoke("plugin:window|is_maximized", { label: "main" }),
  };

  const global = {
    app: { getVersion: () => invoke("plugin:app|version") },
    core: { invoke, Channel, Resource },
    dpi: {},
    event: {},
    image: {},
    menu: {},
    mocks: {},
    path: {},
    tray: {},
    webview: {},
    webviewWindow: {},
    window: { getCurrentWindow: () => windowHandle },
  };
  for (const member of config.without ?? []) delete global[member];
  Object.defineProperty(window, "__CORVANE__", { value: global, configurable: true, writable: true });

  window.__fake = {
    calls,
    held,
    channels,
    // Sends messages over a channel that the page handed to a held call.
    send(index, messages) {
      const id = Number(String(held[index].args.onEvent).split(":")[1]);
      for (const message of messages) channels.get(id).onmessage?.(message);
    },
    settle(index, outcome) {
      const call = held[index];
      if ("error" in outcome) call.reject(outcome.error);
      else call.resolve(outcome.value);
    },
  };
}

// Init script of a live page: the fake shell first, then the plugin's page script, as the
// application injects its two global scripts.
export function liveScript(config = {}) {
  return `(${fakeShell})(${JSON.stringify(config)});\n${pageApiSource}`;
}

// A new context and page; `storage` entries are put into local storage before the page runs.
// Reduced motion by default: clicks need not wait for the dialog's opening animation.
export async function openPage(
  browser,
  url,
  { shell, storage, clock = true, colorScheme = "dark", viewport, reducedMotion = "reduce" } = {},
) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 960, height: 620 },
    colorScheme,
    reducedMotion,
  });
  const page = await context.newPage();
  page.on("pageerror", (error) => {
    page.errors = page.errors ?? [];
    page.errors.push(error);
  });
  if (clock) {
    // Fake time stands still until a test moves it.
    await freezeClock(page);
  }
  await page.addInitScript(watchPolicy);
  if (storage) {
    await page.addInitScript((entries) => {
      if (!sessionStorage.getItem("__seeded")) {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        sessionStorage.setItem("__seeded", "1");
      }
    }, storage);
  }
  if (shell) await page.addInitScript(liveScript(shell === true ? {} : shell));
  await page.goto(url);
  await page.waitForFunction(() => document.readyState === "complete");
  return page;
}

export const START = Date.UTC(2025, 0, 1);

// Installs the fake clock and stops it. The clock runs in real time until it is paused, so
// the pause lies far enough ahead for a slow machine never to have passed it.
export async function freezeClock(page) {
  await page.clock.install({ time: START });
  await page.clock.pauseAt(START + 60_000);
}

export const text = (page, selector) => page.locator(selector).textContent();

// Panel state in one round trip.
export function panelState(page) {
  return page.evaluate(() => {
    const panel = document.getElementById("panel");
    const visible = (id) => !document.getElementById(id).hidden;
    return {
      open: panel.open,
      stage: panel.dataset.stage,
      icon: document.getElementById("symbol").getAttribute("href"),
      heading: document.getElementById("heading").textContent,
      description: document.getElementById("description").textContent,
      primary: document.getElementById("primary").hidden ? null : document.querySelector("#primary span").textContent,
      primaryIcon: document.querySelector("#primary svg").hasAttribute("hidden")
        ? null
        : document.querySelector("#primary use").getAttribute("href"),
      secondary: document.getElementById("secondary").hidden ? null : document.getElementById("secondary").textContent,
      footer: !panel.querySelector("footer").hidden,
      dismiss: visible("dismiss"),
      chip: visible("preview"),
      notes: visible("notes"),
      transfer: visible("transfer"),
      shade: visible("shade"),
      inert: document.getElementById("workspace").inert,
      focus: document.activeElement?.id || document.activeElement?.tagName,
    };
  });
}

export function badge(page) {
  return page.evaluate(() => {
    const button = document.getElementById("updates");
    return {
      tip: button.dataset.tip,
      label: button.getAttribute("aria-label"),
      waiting: button.classList.contains("waiting"),
    };
  });
}

export function fakeCalls(page, prefix = "") {
  return page.evaluate((p) => window.__fake.calls.filter((c) => c.cmd.startsWith(p)), prefix);
}

// The members of `actual` named in `expected`, for comparing a few fields at a time.
export function pick(actual, expected) {
  return Object.fromEntries(Object.keys(expected).map((key) => [key, actual[key]]));
}

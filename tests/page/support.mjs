// Shared helpers of the page tests: Debian's chromium through playwright-core, a loopback
// static server for ui/ with the application's policy, and the shell's page scripts over a
// fake of its native side.
import { createServer } from "node:http";
import { after } from "node:test";
import { readFile } from "node:fs/promises";
import { randomBytes } from "node:crypto";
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

// The native side of the shell's transport, as the web view plays it: the script message
// handler the relay posts page calls to, and the delivery callback it evaluates to hand back
// answers and channel messages. Everything above it (relay, page API, plugin script) is real.
// `config.answers` maps a command to a list of answers used in turn (the last one repeats):
// {value}, {error}, {hold: true} (settled later through __fake.settle) or, for downloads,
// {events, value} (events go over the channel first).
function fakeNative({ handler, key, answers: given = {} }) {
  const calls = [];
  const held = [];
  const used = {};

  const defaults = {
    updater_mode: [{ value: "live" }],
    "plugin:app|version": [{ value: "0.3.0" }],
    "plugin:window|is_maximized": [{ value: false }],
  };
  const answers = { ...defaults, ...given };

  function answerFor(cmd) {
    const list = answers[cmd];
    if (!list) return { value: null };
    const index = used[cmd] ?? 0;
    used[cmd] = index + 1;
    return list[Math.min(index, list.length - 1)];
  }

  const deliver = (message) => globalThis.__corvaneDeliver(JSON.stringify(message));
  const answer = (id, outcome) => {
    const ok = !("error" in outcome);
    deliver({ kind: "answer", id, ok, value: ok ? outcome.value : outcome.error });
  };
  // Channels reach the native side as their marker text.
  const channelOf = (args) => Number(String(args.onEvent).split(":")[1]);
  const send = (id, messages) => {
    for (const message of messages) deliver({ kind: "channel", id, message });
  };

  // A call counts only as the web view takes it: "<origin>\n<body>" from the current page,
  // the body carrying the web view's key.
  function postMessage(text) {
    if (typeof text !== "string") return;
    const newline = text.indexOf("\n");
    if (newline < 0 || text.slice(0, newline) !== location.origin) return;
    let body;
    try {
      body = JSON.parse(text.slice(newline + 1));
    } catch {
      return;
    }
    if (body?.key !== key || typeof body.cmd !== "string" || !("id" in body)) return;
    const call = { cmd: body.cmd, args: body.payload ?? {} };
    calls.push(call);
    const outcome = answerFor(call.cmd);
    if (outcome.hold) {
      held.push({ ...call, id: body.id });
      return;
    }
    // Answers arrive asynchronously but need no timer, so fake time does not hold them up.
    queueMicrotask(() => {
      if (outcome.events) send(channelOf(call.args), outcome.events);
      answer(body.id, outcome);
    });
  }

  window.webkit = { messageHandlers: { [handler]: { postMessage } } };
  window.__fake = {
    calls,
    held,
    // Sends messages over a channel that the page handed to a held call.
    send(index, messages) {
      send(channelOf(held[index].args), messages);
    },
    settle(index, outcome) {
      answer(held[index].id, outcome);
    },
  };
}

// A shell whose global object lacks the named members: the bridge's object as it defines it,
// with those members left out.
function withholdMembers(names) {
  const define = Object.defineProperty;
  Object.defineProperty = function (target, name, descriptor) {
    if (target !== window || name !== "__CORVANE__") return define(target, name, descriptor);
    Object.defineProperty = define;
    const api = descriptor.value;
    const reduced = {};
    for (const member of Object.getOwnPropertyNames(api)) {
      if (!names.includes(member)) define(reduced, member, Object.getOwnPropertyDescriptor(api, member));
    }
    return define(target, name, { ...descriptor, value: reduced });
  };
}

// The shell's placeholders are JSON string literals replaced by the JSON text of the value.
const substitute = (text, placeholder, value) => text.split(placeholder).join(JSON.stringify(value));

function readRelayTemplate(source) {
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(source);
  if (!match) throw new Error("page_scripts.cpp: no relay script found");
  return match[1];
}

function readMessageHandler(source) {
  const match = /kMessageHandler\s*=\s*("[^"]*")/.exec(source);
  if (!match) throw new Error("page_scripts.hpp: no message handler name found");
  return JSON.parse(match[1]);
}

const relayTemplate = readRelayTemplate(await readFile(path.join(root, "shell/gtk/page_scripts.cpp"), "utf8"));
const messageHandler = readMessageHandler(await readFile(path.join(root, "shell/gtk/page_scripts.hpp"), "utf8"));
const bridgeSource = await readFile(path.join(root, "shell/gtk/page_bridge.js"), "utf8");
const WINDOW_LABEL = "main";

// The document-start scripts of a web view up to the shell's page API, in the shell's order:
// the fake native side, the relay, the bridge, each prepared with a fresh key as the shell
// prepares them. `config.without` names members to leave out of the global object.
export function bridgeScripts(config = {}) {
  const key = randomBytes(16).toString("hex");
  const relay = substitute(substitute(relayTemplate, "HANDLER", messageHandler), "KEY", key);
  const bridge = substitute(
    substitute(bridgeSource, '"__CORVANE_IPC_KEY__"', key),
    '"__CORVANE_WINDOW_LABEL__"',
    WINDOW_LABEL,
  );
  const native = { handler: messageHandler, key, answers: config.answers };
  const scripts = [`(${fakeNative})(${JSON.stringify(native)});`, relay];
  if (config.without) scripts.push(`(${withholdMembers})(${JSON.stringify(config.without)});`);
  scripts.push(bridge);
  return scripts;
}

// All document-start scripts of a live page: the bridge's, then the plugin's page script.
export function liveScripts(config = {}) {
  return [...bridgeScripts(config), pageApiSource];
}

// Registers scripts to run at the start of every document of the page, in order.
export async function addScripts(page, scripts) {
  for (const script of scripts) await page.addInitScript(script);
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
  if (shell) await addScripts(page, liveScripts(shell === true ? {} : shell));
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

// The page with the shell: the shell's page API and the plugin page script, as the
// application injects them, over a fake of the native side that answers like the shell.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageSession, openPage, panelState, badge, pick, fakeCalls } from "./support.mjs";

const NO_RELEASE =
  "No release information is available from the server. Try again later or choose Preview in Settings.";

const { server, browser } = await pageSession();

function release(rid, extra = {}) {
  return {
    rid,
    currentVersion: "0.3.0",
    version: "0.4.0",
    date: "2025-01-01T00:00:00Z",
    body: "- Faster checks",
    rawJson: { version: "0.4.0" },
    ...extra,
  };
}

const live = (answers, options = {}) => openPage(browser, server.url, { shell: { answers }, ...options });

async function expectPanel(page, expected) {
  assert.deepEqual(pick(await panelState(page), expected), expected);
}

async function checkCount(page) {
  return (await fakeCalls(page, "plugin:updater|check")).length;
}

async function finish(page) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
}

test("start-up asks the shell, shows the version and drives the window buttons", async () => {
  const page = await live({
    "plugin:window|is_maximized": [{ value: true }, { value: false }],
  });
  const start = await page.evaluate(() => ({
    controls: document.querySelector(".controls").hidden,
    version: document.getElementById("version").textContent,
    ribbon: document.documentElement.dataset.ribbon,
    sourceRow: document.getElementById("source-row").hidden,
    source: document.getElementById("source").value,
    scenarioRow: document.getElementById("scenario-row").hidden,
    maximize: [
      document.getElementById("maximize").title,
      document.getElementById("maximize").getAttribute("aria-label"),
      document.querySelector("#maximize use").getAttribute("href"),
    ],
  }));
  assert.deepEqual(start, {
    controls: false,
    version: "v0.3.0",
    ribbon: "aurora",
    sourceRow: false,
    source: "live",
    scenarioRow: true,
    maximize: ["Restore", "Restore", "#restore"],
  });
  assert.deepEqual(await fakeCalls(page), [
    { cmd: "plugin:window|is_maximized", args: { label: "main" } },
    { cmd: "updater_mode", args: {} },
    { cmd: "plugin:app|version", args: {} },
    { cmd: "plugin:updater|check", args: { timeout: 15000 } },
  ]);
  assert.deepEqual(await badge(page), { tip: "Check for updates", label: "Check for updates", waiting: false });

  await page.click("#minimize");
  await page.click("#maximize");
  await page.click("#close");
  assert.deepEqual((await fakeCalls(page)).slice(4), [
    { cmd: "plugin:window|minimize", args: { label: "main" } },
    { cmd: "plugin:window|toggle_maximize", args: { label: "main" } },
    { cmd: "plugin:window|close", args: { label: "main" } },
  ]);

  // Every resize asks again.
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForFunction(() => document.getElementById("maximize").title === "Maximize");
  assert.deepEqual(
    await page.evaluate(() => [
      document.getElementById("maximize").getAttribute("aria-label"),
      document.querySelector("#maximize use").getAttribute("href"),
    ]),
    ["Maximize", "#max"],
  );
  await finish(page);
});

for (const [name, config, expected] of [
  ["a rejected updater_mode", { updater_mode: [{ error: "Command updater_mode not found" }] }, "Command updater_mode not found"],
  ["a rejected version", { "plugin:app|version": [{ error: "Command plugin:app|version not allowed by ACL" }] }, "Command plugin:app|version not allowed by ACL"],
]) {
  test(`${name} shows the start-up failure view and leaves the page unwired`, async () => {
    const page = await live(config);
    await expectPanel(page, {
      open: true,
      stage: undefined,
      heading: "Couldn’t start Ovalin Updater",
      description: expected,
      dismiss: false,
      footer: false,
      shade: false,
      inert: false,
      focus: "BODY",
    });
    await page.click("#updates");
    await page.click("#settings");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.clock.runFor(301000);
    await expectPanel(page, { open: true, heading: "Couldn’t start Ovalin Updater", description: expected });
    assert.equal(await checkCount(page), 0);
    await finish(page);
  });
}

test("a shell object without a member fails start-up with the exception's name and message", async () => {
  const page = await openPage(browser, server.url, { shell: { without: ["window"] } });
  const state = await panelState(page);
  assert.equal(state.heading, "Couldn’t start Ovalin Updater");
  assert.match(state.description, /^TypeError: \S/);
  assert.equal(await checkCount(page), 0);
  await page.context().close();
});

test("check failures: a missing release gets the replacement text, other texts show unchanged", async () => {
  const failures = [
    ["Could not fetch a valid release JSON from the remote", NO_RELEASE],
    ["server answered 404", NO_RELEASE],
    ["HTTP status client error (404 Not Found)", NO_RELEASE],
    ["endpoint NOT FOUND", NO_RELEASE],
    ["error sending request: operation timed out", "error sending request: operation timed out"],
    [
      "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object",
      "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object",
    ],
  ];
  const page = await live({
    "plugin:updater|check": [{ value: null }, ...failures.map(([error]) => ({ error }))],
  });
  await page.click("#updates");
  for (const [, shown] of failures) {
    await expectPanel(page, {
      stage: "error",
      icon: "#warn",
      heading: "Couldn’t check for updates",
      description: shown,
      primary: "Try again",
      primaryIcon: "#restart",
      secondary: "Close",
      chip: false,
      focus: "primary",
    });
    await page.click("#primary");
  }
  await finish(page);
});

test("release notes: CRLF lines, blank lines, three kinds of bullet and plain lines", async () => {
  const body = "\r\n  Highlights\r\n\r\n* First\r\n• Second\r\n  - Third\r\n   \r\n-plain kept  \r\nline\rwith a carriage return\r\n\r\n";
  const page = await live({
    "plugin:updater|check": [{ value: null }, { value: release(8, { body }) }, { value: release(9, { body: "  \n \r\n " }) }, { value: release(10, { body: null }) }],
  });
  await page.click("#updates");
  await expectPanel(page, {
    stage: "available",
    description: "Ovalin Updater 0.4.0 is available. You’re running 0.3.0.",
    notes: true,
    chip: false,
  });
  const paragraphs = await page.$$eval("#changes p", (ps) => ps.map((p) => [p.className, p.textContent]));
  assert.deepEqual(paragraphs, [
    ["", "Highlights"],
    ["bullet", "First"],
    ["bullet", "Second"],
    ["bullet", "Third"],
    ["", "-plain kept  "],
    ["", "line\rwith a carriage return"],
  ]);
  assert.deepEqual(await badge(page), {
    tip: "Update available · v0.4.0",
    label: "Update available · v0.4.0",
    waiting: true,
  });

  // Closing the available view closes the update; the next ones have no notes to show.
  await page.click("#secondary");
  assert.deepEqual((await fakeCalls(page, "plugin:resources|close")).at(-1).args, { rid: 8 });
  for (const rid of [9, 10]) {
    await page.click("#updates");
    await expectPanel(page, { stage: "available", notes: false });
    assert.equal(await page.$$eval("#changes p", (ps) => ps.length), 0);
    await page.keyboard.press("Escape");
    assert.deepEqual((await fakeCalls(page, "plugin:resources|close")).at(-1).args, { rid });
  }
  await finish(page);
});

test("long release notes scrolled under the close button leave it on top and clickable", async () => {
  const body = Array.from({ length: 30 }, (_, i) => `- Change number ${i + 1} in this release`).join("\n");
  const page = await live({ "plugin:updater|check": [{ value: null }, { value: release(8, { body }) }] });
  await page.click("#updates");
  await expectPanel(page, { stage: "available", notes: true });

  // Scroll the notes so that one bulleted line lies under the button's centre.
  const hit = await page.evaluate(() => {
    const button = document.getElementById("dismiss").getBoundingClientRect();
    const x = button.left + button.width / 2;
    const y = button.top + button.height / 2;
    const content = document.querySelector(".content");
    const line = document.querySelectorAll("#changes .bullet")[12];
    const box = line.getBoundingClientRect();
    content.scrollTop += box.top + box.height / 2 - y;
    const moved = line.getBoundingClientRect();
    const at = document.elementFromPoint(x, y);
    return {
      x,
      y,
      under: moved.left <= x && x <= moved.right && moved.top <= y && y <= moved.bottom,
      top: at?.closest("#dismiss") ? "dismiss" : at?.closest("#changes p") ? "a note line" : at?.tagName,
    };
  });
  assert.deepEqual(pick(hit, { under: true, top: "dismiss" }), { under: true, top: "dismiss" });

  await page.mouse.click(hit.x, hit.y);
  await expectPanel(page, { open: false, shade: false, focus: "updates" });
  assert.deepEqual((await fakeCalls(page, "plugin:resources|close")).at(-1).args, { rid: 8 });
  await finish(page);
});

test("live download: progress texts, one drawing per frame, ready view, failed install removes installTarget", async () => {
  const page = await live({
    "plugin:updater|check": [{ value: release(7) }, { value: release(8) }],
    "plugin:updater|download": [{ hold: true }],
    "plugin:updater|install": [{ hold: true }],
  });
  // The silent check at start-up closes what it found.
  assert.deepEqual(await fakeCalls(page, "plugin:resources|close"), [{ cmd: "plugin:resources|close", args: { rid: 7 } }]);

  await page.click("#updates");
  await page.click("#primary");
  const [downloadCall] = await fakeCalls(page, "plugin:updater|download");
  assert.match(downloadCall.args.onEvent, /^__CHANNEL__:\d+$/);
  assert.deepEqual({ ...downloadCall.args, onEvent: "channel" }, { onEvent: "channel", rid: 8, timeout: 120000 });

  const progress = () =>
    page.evaluate(() => [
      document.getElementById("amount").textContent,
      document.getElementById("percent").textContent,
      document.querySelector("#transfer progress").getAttribute("value"),
    ]);
  await page.evaluate(() => window.__fake.send(0, [{ event: "Started", data: { contentLength: null } }]));
  await page.clock.runFor(17);
  assert.deepEqual(await progress(), ["0.0 MB downloaded", "", null]);
  await page.evaluate(() => window.__fake.send(0, [{ event: "Progress", data: { chunkLength: 1500000 } }]));
  await page.clock.runFor(17);
  assert.deepEqual(await progress(), ["1.5 MB downloaded", "", null]);

  // A burst of messages is drawn once, in the next frame.
  const drawn = await page.evaluate(() => {
    window.__draws = 0;
    new MutationObserver(() => (window.__draws += 1)).observe(document.getElementById("amount"), { childList: true });
    window.__fake.send(0, Array.from({ length: 50 }, () => ({ event: "Progress", data: { chunkLength: 10000 } })));
    return document.getElementById("amount").textContent;
  });
  assert.equal(drawn, "1.5 MB downloaded");
  await page.clock.runFor(17);
  assert.deepEqual(await progress(), ["2.0 MB downloaded", "", null]);
  assert.equal(await page.evaluate(() => window.__draws), 1);

  await page.evaluate(() => window.__fake.send(0, [{ event: "Finished" }]));
  await page.clock.runFor(17);
  assert.deepEqual(await progress(), ["Verifying update…", "", null]);

  await page.evaluate(() => window.__fake.settle(0, { value: 21 }));
  await expectPanel(page, {
    stage: "ready",
    heading: "Ready to install",
    description: "Ovalin Updater 0.4.0 is ready. The app will close briefly and reopen after installation.",
    primary: "Install and restart",
    secondary: "Later",
    chip: false,
  });
  assert.equal((await badge(page)).tip, "Ready to install");

  await page.click("#primary");
  await expectPanel(page, {
    stage: "installing",
    heading: "Installing update…",
    description: "Ovalin Updater will reopen automatically.",
    footer: false,
    dismiss: false,
    transfer: true,
  });
  assert.deepEqual(await progress(), ["Preparing installer…", "", null]);
  assert.equal(await page.evaluate(() => localStorage.getItem("installTarget")), "0.4.0");
  assert.deepEqual((await fakeCalls(page, "plugin:updater|install"))[0].args, { updateRid: 8, bytesRid: 21 });

  // Nothing closes the installing view, and a live installation draws no animation.
  await page.keyboard.press("Escape");
  await page.clock.runFor(3000);
  await expectPanel(page, { open: true, stage: "installing" });
  assert.deepEqual(await progress(), ["Preparing installer…", "", null]);

  await page.evaluate(() => window.__fake.settle(1, { error: "Failed to start the installer: access denied" }));
  await expectPanel(page, {
    stage: "error",
    heading: "Couldn’t start installation",
    description: "Failed to start the installer: access denied",
    primary: "Try again",
    secondary: "Close",
  });
  assert.equal(await page.evaluate(() => localStorage.getItem("installTarget")), null);
  // Released: the downloaded bytes, then the update.
  assert.deepEqual(
    (await fakeCalls(page, "plugin:resources|close")).slice(1).map((c) => c.args.rid),
    [21, 8],
  );
  assert.deepEqual(await badge(page), {
    tip: "Update available · v0.4.0",
    label: "Update available · v0.4.0",
    waiting: true,
  });
  await finish(page);
});

test("download failures: shown at once in the open view, or later through the badge", async () => {
  const page = await live({
    "plugin:updater|check": [{ value: null }, { value: release(8) }, { value: release(9) }],
    "plugin:updater|download": [{ hold: true }],
  });

  await page.click("#updates");
  await page.click("#primary");
  await page.evaluate(() => window.__fake.settle(0, { error: "Download request failed with status: 404 Not Found" }));
  await expectPanel(page, {
    stage: "error",
    heading: "Download failed",
    description: "Download request failed with status: 404 Not Found",
    primary: "Try again",
    secondary: "Close",
  });
  assert.equal((await badge(page)).tip, "Update available · v0.4.0");

  await page.click("#primary");
  await page.click("#primary");
  await page.click("#secondary"); // Hide
  await page.evaluate(() => window.__fake.settle(1, { error: "" }));
  assert.deepEqual(await badge(page), { tip: "Download failed", label: "Download failed", waiting: true });
  await expectPanel(page, { open: false });

  await page.click("#updates");
  await expectPanel(page, {
    stage: "error",
    heading: "Download failed",
    description: "Please check your connection and try again.",
  });
  assert.deepEqual((await fakeCalls(page, "plugin:resources|close")).at(-1).args, { rid: 9 });
  assert.equal((await badge(page)).tip, "Update available · v0.4.0");
  await finish(page);
});

for (const [stored, view] of [
  ["0.3.0", { stage: "success", icon: "#ok", heading: "Update complete", description: "You’re now running Ovalin Updater 0.3.0.", primary: "Done", primaryIcon: null, secondary: null }],
  ["v0.3.0", { stage: "error", icon: "#warn", heading: "Update couldn’t be confirmed", description: "Expected version v0.3.0, but this app is running 0.3.0.", primary: "Check again", primaryIcon: "#restart", secondary: "Close" }],
  ["0.4.0", { stage: "error", heading: "Update couldn’t be confirmed", description: "Expected version 0.4.0, but this app is running 0.3.0." }],
]) {
  test(`after a restart with installTarget "${stored}" the page shows "${view.heading}"`, async () => {
    const page = await live({}, { storage: { installTarget: stored } });
    await expectPanel(page, { open: true, ...view });
    assert.equal(await page.evaluate(() => localStorage.getItem("installTarget")), null);
    // The first silent check runs while the confirmation shows.
    assert.equal(await checkCount(page), 1);
    if (view.primary === "Check again") {
      await page.click("#primary");
      await expectPanel(page, { stage: "success", heading: "You’re up to date" });
      assert.equal(await checkCount(page), 2);
    }
    await finish(page);
  });
}

test("installTarget is left alone outside live mode", async () => {
  for (const mode of ["preview", "incomplete"]) {
    const page = await live({ updater_mode: [{ value: mode }] }, { storage: { installTarget: "0.4.0" } });
    await expectPanel(page, { open: false });
    assert.equal(await page.evaluate(() => localStorage.getItem("installTarget")), "0.4.0");
    await page.context().close();
  }
});

test("mode incomplete: no rows, never a check, and the setup view", async () => {
  const page = await live({ updater_mode: [{ value: "incomplete" }] });
  const rows = await page.evaluate(() => [
    document.getElementById("source-row").hidden,
    document.getElementById("scenario-row").hidden,
  ]);
  assert.deepEqual(rows, [true, true]);
  await page.clock.runFor(301000);
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await page.click("#updates");
  await expectPanel(page, {
    stage: "error",
    icon: "#warn",
    heading: "Update setup incomplete",
    description: "The update service needs both an endpoint and a public signing key.",
    primary: "Close",
    primaryIcon: null,
    secondary: null,
  });
  assert.equal(await checkCount(page), 0);
  await finish(page);
});

test("mode preview from the shell uses the simulation with the running version", async () => {
  const page = await live({ updater_mode: [{ value: "preview" }] });
  await page.clock.runFor(900);
  assert.deepEqual(await badge(page), {
    tip: "Preview · Update available · v0.4.0",
    label: "Preview · Update available · v0.4.0",
    waiting: true,
  });
  assert.equal(await checkCount(page), 0);
  const rows = await page.evaluate(() => [
    document.getElementById("source-row").hidden,
    document.getElementById("scenario-row").hidden,
  ]);
  assert.deepEqual(rows, [true, false]);
  await finish(page);
});

test("silent checks: one-minute spacing for automatic triggers, none while open, at once on a new choice", async () => {
  const page = await live({ "plugin:updater|check": [{ value: release(5) }] });
  const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
  assert.equal(await checkCount(page), 1);
  assert.equal((await badge(page)).tip, "Update available · v0.4.0");

  await page.clock.runFor(30000);
  await focus();
  assert.equal(await checkCount(page), 1);
  await page.clock.runFor(30000);
  await focus();
  assert.equal(await checkCount(page), 2);

  // Open panel: neither focus, visibility nor the 5-minute timer checks.
  await page.click("#settings");
  await page.clock.runFor(300000);
  await focus();
  await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  assert.equal(await checkCount(page), 2);

  // Switching to Preview forgets the known version and asks the simulation instead.
  await page.selectOption("#source", "preview");
  assert.equal(await page.evaluate(() => document.getElementById("scenario-row").hidden), false);
  assert.deepEqual(await badge(page), {
    tip: "Preview · Check for updates",
    label: "Preview · Check for updates",
    waiting: false,
  });
  await page.clock.runFor(900);
  assert.equal((await badge(page)).tip, "Preview · Update available · v0.4.0");
  assert.equal(await checkCount(page), 2);

  // Automatic triggers are for live mode only.
  await page.keyboard.press("Escape");
  await page.clock.runFor(61000);
  await focus();
  assert.equal(await checkCount(page), 2);

  // Back to the server: a live check at once, though the last query was a moment ago.
  await page.click("#settings");
  await page.selectOption("#source", "live");
  assert.equal(await page.evaluate(() => document.getElementById("scenario-row").hidden), true);
  assert.equal(await checkCount(page), 3);
  await page.keyboard.press("Escape");

  // The periodic timer fires every five minutes.
  await page.clock.runFor(300000);
  assert.equal(await checkCount(page), 4);
  await finish(page);
});

test("a check closed while running is dropped and its update closed", async () => {
  const page = await live({
    "plugin:updater|check": [{ value: null }, { hold: true }],
  });
  await page.click("#updates");
  await expectPanel(page, { stage: "checking", secondary: "Cancel" });
  await page.click("#secondary");
  await expectPanel(page, { open: false, focus: "updates" });
  await page.evaluate(() => window.__fake.settle(0, { value: { rid: 4, version: "0.4.0", body: null } }));
  await page.clock.runFor(100);
  await expectPanel(page, { open: false });
  assert.deepEqual((await fakeCalls(page, "plugin:resources|close")).map((c) => c.args), [{ rid: 4 }]);
  assert.equal((await badge(page)).tip, "Check for updates");
  await finish(page);
});

// The page without the shell: it runs by itself in preview mode against the simulation.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";
import path from "node:path";
import { pageSession, openPage, panelState, badge, pick, uiDir } from "./support.mjs";

const { server, browser } = await pageSession();

async function expectPanel(page, expected) {
  assert.deepEqual(pick(await panelState(page), expected), expected);
}

async function progressState(page) {
  return page.evaluate(() => ({
    amount: document.getElementById("amount").textContent,
    percent: document.getElementById("percent").textContent,
    value: document.querySelector("#transfer progress").getAttribute("value"),
  }));
}

async function finish(page) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(page.errors ?? [], []);
  await page.context().close();
}

test("opened as a plain file it starts in preview mode and checks at once", async () => {
  const page = await openPage(browser, pathToFileURL(path.join(uiDir, "index.html")).href);
  const start = await page.evaluate(() => ({
    controls: document.querySelector(".controls").hidden,
    version: document.getElementById("version").textContent,
    ribbon: document.documentElement.hasAttribute("data-ribbon"),
    theme: document.documentElement.dataset.theme,
    sourceRow: document.getElementById("source-row").hidden,
    scenarioRow: document.getElementById("scenario-row").hidden,
    scenario: document.getElementById("scenario").value,
    panel: document.getElementById("panel").open,
  }));
  assert.deepEqual(start, {
    controls: true,
    version: "v0.1.0",
    ribbon: false,
    theme: "dark",
    sourceRow: true,
    scenarioRow: false,
    scenario: "available",
    panel: false,
  });
  assert.deepEqual(await badge(page), {
    tip: "Preview · Check for updates",
    label: "Preview · Check for updates",
    waiting: false,
  });
  await page.clock.runFor(899);
  assert.equal((await badge(page)).waiting, false);
  await page.clock.runFor(1);
  assert.deepEqual(await badge(page), {
    tip: "Preview · Update available · v0.2.0",
    label: "Preview · Update available · v0.2.0",
    waiting: true,
  });
  await expectPanel(page, { open: false });
  await finish(page);
});

test("scenario 'available' runs from the check through download and install to Preview complete", async () => {
  const page = await openPage(browser, server.url);
  await page.clock.runFor(1000);

  await page.click("#updates");
  await expectPanel(page, {
    open: true,
    stage: "checking",
    icon: "#restart",
    heading: "Checking for updates…",
    description: "Looking for a newer version of Ovalin Updater.",
    primary: null,
    secondary: "Cancel",
    dismiss: true,
    chip: true,
    notes: false,
    transfer: false,
    shade: true,
    inert: true,
    focus: "secondary",
  });

  await page.clock.runFor(900);
  await expectPanel(page, {
    stage: "available",
    icon: "#update",
    heading: "Update available",
    description: "Ovalin Updater 0.2.0 is available. You’re running 0.1.0.",
    primary: "Download update",
    primaryIcon: "#down",
    secondary: "Later",
    chip: true,
    notes: true,
    focus: "primary",
  });
  const notes = await page.$$eval("#changes p", (ps) => ps.map((p) => [p.className, p.textContent]));
  assert.deepEqual(notes, [
    ["bullet", "A refreshed look for the home screen."],
    ["bullet", "Light and dark themes that follow your system."],
    ["bullet", "Download progress and a choice of when to restart."],
  ]);

  await page.click("#primary");
  await expectPanel(page, {
    stage: "downloading",
    icon: "#down",
    heading: "Downloading update",
    description: "Ovalin Updater 0.2.0 can download in the background.",
    primary: null,
    secondary: "Hide",
    notes: false,
    transfer: true,
    focus: "secondary",
  });
  assert.deepEqual(await progressState(page), { amount: "0.0 MB downloaded", percent: "", value: null });
  assert.equal((await badge(page)).tip, "Preview · View download");

  // "Started" came at once; the next frame draws it.
  await page.clock.runFor(17);
  assert.deepEqual(await progressState(page), { amount: "0.0 MB of 8.4 MB", percent: "0%", value: "0" });

  await page.clock.runFor(2000);
  const middle = await progressState(page);
  assert.match(middle.amount, /^\d\.\d MB of 8\.4 MB$/);
  assert.equal(middle.percent, `${middle.value}%`);
  assert.ok(Number(middle.value) > 20 && Number(middle.value) < 80, middle.value);

  // All chunks are in after about 3.98 s; the verification pause follows.
  await page.clock.runFor(2000);
  assert.deepEqual(await progressState(page), { amount: "Verifying update…", percent: "", value: null });

  await page.clock.runFor(700);
  await expectPanel(page, {
    stage: "ready",
    icon: "#ok",
    heading: "Ready to install",
    description: "Try the install and restart preview. Your app will stay on v0.1.0.",
    primary: "Install and restart",
    primaryIcon: "#restart",
    secondary: "Later",
    transfer: false,
    focus: "primary",
  });
  assert.deepEqual(await badge(page), {
    tip: "Preview · Ready to install",
    label: "Preview · Ready to install",
    waiting: true,
  });

  await page.click("#primary");
  await expectPanel(page, {
    stage: "installing",
    icon: "#restart",
    heading: "Installing update…",
    description: "Simulating installation and restart.",
    footer: false,
    dismiss: false,
    transfer: true,
    chip: true,
    focus: "panel",
  });
  assert.deepEqual(await progressState(page), { amount: "Preparing installer…", percent: "", value: null });

  // An installation cannot be dismissed.
  await page.keyboard.press("Escape");
  await expectPanel(page, { open: true, stage: "installing" });

  await page.clock.runFor(1300);
  const installing = await progressState(page);
  assert.equal(installing.amount, "Installing files…");
  assert.ok(Number(installing.value) >= 48 && Number(installing.value) <= 50, installing.value);
  assert.equal(installing.percent, `${installing.value}%`);

  // One percent per 26 ms: "Restarting…" from 85 % (about 2,210 ms), full at 2,600 ms.
  await page.clock.runFor(880);
  const before85 = await progressState(page);
  assert.equal(before85.amount, "Installing files…");
  assert.ok(Number(before85.value) >= 83 && Number(before85.value) <= 84, before85.value);
  await page.clock.runFor(60);
  const after85 = await progressState(page);
  assert.equal(after85.amount, "Restarting…");
  assert.ok(Number(after85.value) >= 85 && Number(after85.value) <= 86, after85.value);
  await page.clock.runFor(400);
  assert.deepEqual(await progressState(page), { amount: "Restarting…", percent: "100%", value: "100" });
  await expectPanel(page, { stage: "installing" });

  // The simulated installation ends at 2,700 ms.
  await page.clock.runFor(60);
  await expectPanel(page, {
    stage: "success",
    icon: "#ok",
    heading: "Preview complete",
    description: "The simulated update is complete. You’re still running Ovalin Updater 0.1.0.",
    primary: "Done",
    primaryIcon: null,
    secondary: null,
    dismiss: true,
    chip: true,
    transfer: false,
    focus: "primary",
  });
  assert.deepEqual(await badge(page), {
    tip: "Preview · Check for updates",
    label: "Preview · Check for updates",
    waiting: false,
  });

  // Closing returns the focus to the button that opened the panel three stages ago.
  await page.click("#primary");
  await expectPanel(page, { open: false, shade: false, inert: false, focus: "updates" });
  await finish(page);
});

test("Settings, the scenarios 'current' and 'error', Try again and the ways to close", async () => {
  const page = await openPage(browser, server.url);
  await page.clock.runFor(1000);

  // Escape with nothing open does nothing.
  await page.keyboard.press("Escape");
  await expectPanel(page, { open: false });

  await page.click("#settings");
  await expectPanel(page, {
    open: true,
    stage: "settings",
    icon: "#gear",
    heading: "Settings",
    description: "Ovalin Updater  ·  v0.1.0",
    primary: "Done",
    primaryIcon: null,
    secondary: "Check for updates",
    chip: false,
    focus: "theme",
  });
  const rows = await page.evaluate(() => ({
    preferences: document.getElementById("preferences").hidden,
    source: document.getElementById("source-row").hidden,
    scenario: document.getElementById("scenario-row").hidden,
    disabled: ["theme", "source", "scenario"].map((id) => document.getElementById(id).disabled),
  }));
  assert.deepEqual(rows, { preferences: false, source: true, scenario: false, disabled: [false, false, false] });

  // A new choice forgets the known version at once and checks again without waiting a minute.
  await page.selectOption("#scenario", "current");
  assert.deepEqual(await badge(page), {
    tip: "Preview · Check for updates",
    label: "Preview · Check for updates",
    waiting: false,
  });
  await page.clock.runFor(900);
  assert.equal((await badge(page)).waiting, false);

  await page.click("#secondary");
  await expectPanel(page, { stage: "checking", focus: "secondary" });
  await page.clock.runFor(900);
  await expectPanel(page, {
    stage: "success",
    icon: "#ok",
    heading: "You’re up to date",
    description: "You’re running the latest version of Ovalin Updater, 0.1.0.",
    primary: "Done",
    primaryIcon: null,
    secondary: null,
    chip: true,
  });

  // Escape closes; the focus goes back to where it was before Settings opened.
  await page.keyboard.press("Escape");
  await expectPanel(page, { open: false, shade: false, inert: false, focus: "settings" });

  await page.click("#settings");
  await page.selectOption("#scenario", "error");
  await page.click("#secondary");
  await page.clock.runFor(900);
  const failed = {
    stage: "error",
    icon: "#warn",
    heading: "Couldn’t check for updates",
    description: "The update server couldn’t be reached.",
    primary: "Try again",
    primaryIcon: "#restart",
    secondary: "Close",
    chip: true,
  };
  await expectPanel(page, failed);
  assert.equal((await badge(page)).tip, "Preview · Check for updates");

  await page.click("#primary");
  await expectPanel(page, { stage: "checking" });
  await page.clock.runFor(900);
  await expectPanel(page, failed);

  // A click on the shade beside the dialog closes it.
  await page.mouse.click(30, 400);
  await expectPanel(page, { open: false, shade: false });

  // Closing the checking view drops its answer for good.
  await page.click("#updates");
  await page.click("#dismiss");
  await page.clock.runFor(2000);
  await expectPanel(page, { open: false, stage: "checking" });
  await finish(page);
});

test("a download goes on behind closed panels and Settings, and Later keeps what is waiting", async () => {
  const page = await openPage(browser, server.url);
  await page.clock.runFor(1000);

  // Later on the available view releases the update but the badge keeps the version.
  await page.click("#updates");
  await page.clock.runFor(900);
  await page.click("#secondary");
  await expectPanel(page, { open: false });
  assert.deepEqual(await badge(page), {
    tip: "Preview · Update available · v0.2.0",
    label: "Preview · Update available · v0.2.0",
    waiting: true,
  });

  await page.click("#updates");
  await expectPanel(page, { stage: "checking" });
  await page.clock.runFor(900);
  await page.click("#primary");
  await page.click("#secondary"); // Hide
  await expectPanel(page, { open: false });
  assert.deepEqual(await badge(page), {
    tip: "Preview · View download",
    label: "Preview · View download",
    waiting: true,
  });

  await page.clock.runFor(1500);
  await page.click("#settings");
  await expectPanel(page, { stage: "settings", secondary: "View update", focus: "theme" });
  assert.deepEqual(
    await page.evaluate(() => ["theme", "source", "scenario"].map((id) => document.getElementById(id).disabled)),
    [false, true, true],
  );

  // The transfer view comes back with the progress so far drawn at once.
  await page.click("#secondary");
  await expectPanel(page, { stage: "downloading", transfer: true });
  const shown = await page.evaluate(() => document.getElementById("percent").textContent);
  assert.match(shown, /^[1-9]\d%$/);

  await page.keyboard.press("Escape");
  await page.clock.runFor(4000);
  assert.equal((await badge(page)).tip, "Preview · Ready to install");

  // A ready download opens straight to its view, without a new check.
  await page.click("#updates");
  await expectPanel(page, { stage: "ready", primary: "Install and restart" });
  await page.click("#secondary"); // Later
  await expectPanel(page, { open: false });
  assert.equal((await badge(page)).tip, "Preview · Ready to install");

  await page.click("#settings");
  assert.equal(await page.locator("#secondary").textContent(), "View update");
  await finish(page);
});

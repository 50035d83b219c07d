// The update plugin's page script, run after the shell's bundle exactly as the application
// injects them (over a fake of the native side), and called the way a page would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { pageSession, addScripts, bridgeScripts, liveScripts, pageApiSource } from "./support.mjs";

const { server, browser } = await pageSession();

const METADATA = {
  rid: 5,
  currentVersion: "0.3.0",
  version: "0.4.0",
  date: "2025-01-01T00:00:00Z",
  body: "notes",
  rawJson: { version: "0.4.0", notes: "notes" },
};

// A blank page whose document start runs `scripts` in order.
async function blank(scripts) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await addScripts(page, scripts);
  await page.goto(`${server.url}blank.html`);
  return page;
}

const withPlugin = (answers = {}) => blank(liveScripts({ answers }));

const calls = (page) => page.evaluate(() => window.__fake.calls);

test("check sends only the keys it is given and answers null or an Update", async () => {
  const page = await withPlugin({ "plugin:updater|check": [{ value: null }, { value: METADATA }] });
  const results = await page.evaluate(async () => {
    const { updater, core } = window.__CORVANE__;
    const none = await updater.check();
    const update = await updater.check({ timeout: 15000 });
    return {
      none,
      isUpdate: update instanceof updater.Update && update instanceof core.Resource,
      fields: {
        rid: update.rid,
        available: update.available,
        currentVersion: update.currentVersion,
        version: update.version,
        date: update.date,
        body: update.body,
        rawJson: update.rawJson,
      },
      downloaded: "downloadedBytes" in update,
    };
  });
  assert.deepEqual(results, {
    none: null,
    isUpdate: true,
    fields: { ...METADATA, available: true },
    downloaded: false,
  });
  assert.deepEqual(await calls(page), [
    { cmd: "plugin:updater|check", args: {} },
    { cmd: "plugin:updater|check", args: { timeout: 15000 } },
  ]);
  await page.context().close();
});

test("headers in any accepted form travel as lower-cased, sorted, combined pairs", async () => {
  const page = await withPlugin({ "plugin:updater|check": [{ value: null }] });
  const sent = await page.evaluate(async () => {
    const { updater } = window.__CORVANE__;
    await updater.check({ headers: { "X-Custom-Header": "abc" } });
    await updater.check({ headers: [["B-Name", "1"], ["a-name", "2"], ["b-name", "3"]], timeout: 5 });
    await updater.check({ headers: new Headers({ Accept: "application/json" }) });
    await updater.check({ headers: null });
    const refused = await updater.check({ headers: { "bad name": "x" } }).then(
      () => "resolved",
      (error) => error.name,
    );
    return { calls: window.__fake.calls.map((c) => c.args), refused };
  });
  assert.deepEqual(sent, {
    calls: [
      { headers: [["x-custom-header", "abc"]] },
      { headers: [["a-name", "2"], ["b-name", "1, 3"]], timeout: 5 },
      { headers: [["accept", "application/json"]] },
      {},
    ],
    refused: "TypeError",
  });
  await page.context().close();
});

test("download hands the events over, keeps one downloadedBytes and closes the one before", async () => {
  const events = [
    { event: "Started", data: { contentLength: 30 } },
    { event: "Progress", data: { chunkLength: 10 } },
    { event: "Progress", data: { chunkLength: 20 } },
    { event: "Finished" },
  ];
  const page = await withPlugin({
    "plugin:updater|check": [{ value: METADATA }],
    "plugin:updater|download": [{ events, value: 21 }, { events: [], value: 22 }, { error: "Download request failed with status: 500" }],
    "plugin:resources|close": [{ error: "The resource id 21 is invalid." }],
  });
  const result = await page.evaluate(async () => {
    const update = await window.__CORVANE__.updater.check();
    const received = [];
    await update.download((message) => received.push(message), { timeout: 120000 });
    const first = update.downloadedBytes.rid;
    // The older bytes are closed after the new download; a failure of that close is ignored.
    await update.download();
    const second = update.downloadedBytes.rid;
    const failure = await update.download().catch((error) => error);
    return { received, first, second, failure, after: update.downloadedBytes.rid };
  });
  assert.deepEqual(result, { received: events, first: 21, second: 22, failure: "Download request failed with status: 500", after: 22 });
  const sent = (await calls(page)).slice(1);
  assert.deepEqual(
    sent.map((c) => c.cmd),
    ["plugin:updater|download", "plugin:updater|download", "plugin:resources|close", "plugin:updater|download"],
  );
  const channels = sent.filter((c) => c.cmd === "plugin:updater|download").map((c) => c.args.onEvent);
  assert.ok(channels.every((marker) => /^__CHANNEL__:\d+$/.test(marker)), channels);
  assert.equal(new Set(channels).size, 3);
  assert.deepEqual(sent[0].args, { onEvent: channels[0], rid: 5, timeout: 120000 });
  assert.deepEqual(sent[1].args, { onEvent: channels[1], rid: 5 });
  assert.deepEqual(sent[2].args, { rid: 21 });
  await page.context().close();
});

test("install needs a download, sends both ids and forgets the bytes only on success", async () => {
  const page = await withPlugin({
    "plugin:updater|check": [{ value: METADATA }],
    "plugin:updater|download": [{ value: 21 }],
    "plugin:updater|install": [{ error: "Failed to start installer" }, { value: null }],
  });
  const result = await page.evaluate(async () => {
    const update = await window.__CORVANE__.updater.check();
    const early = await update.install().catch((error) => [error instanceof Error, error.message]);
    const sentBefore = window.__fake.calls.length;
    await update.download(() => {});
    const failed = await update.install().catch((error) => error);
    const keptAfterFailure = update.downloadedBytes?.rid;
    await update.install();
    return { early, sentBefore, failed, keptAfterFailure, held: "downloadedBytes" in update && update.downloadedBytes !== undefined };
  });
  assert.deepEqual(result, {
    early: [true, "Update.install called before Update.download"],
    sentBefore: 1,
    failed: "Failed to start installer",
    keptAfterFailure: 21,
    held: false,
  });
  const installs = (await calls(page)).filter((c) => c.cmd === "plugin:updater|install");
  assert.deepEqual(installs.map((c) => c.args), [
    { updateRid: 5, bytesRid: 21 },
    { updateRid: 5, bytesRid: 21 },
  ]);
  await page.context().close();
});

test("options override the ids, in the order of the argument object", async () => {
  const page = await withPlugin({
    "plugin:updater|check": [{ value: METADATA }],
    "plugin:updater|download": [{ value: 21 }],
    "plugin:updater|install": [{ value: null }],
    "plugin:updater|download_and_install": [{ value: null }],
  });
  await page.evaluate(async () => {
    const update = await window.__CORVANE__.updater.check();
    await update.download(undefined, { rid: 99, headers: { "X-A": "1" } });
    await update.install({ updateRid: 1, bytesRid: 2, extra: true });
    await update.download(undefined, {});
    await update.downloadAndInstall(() => {}, { timeout: 7, rid: 98 });
    window.__kept = update.downloadedBytes.rid;
  });
  const sent = (await calls(page)).slice(1).filter((c) => c.cmd.startsWith("plugin:updater|"));
  const strip = ({ cmd, args }) => [cmd, JSON.stringify({ ...args, onEvent: args.onEvent && "channel" })];
  assert.deepEqual(sent.map(strip), [
    ["plugin:updater|download", JSON.stringify({ onEvent: "channel", rid: 99, headers: [["x-a", "1"]] })],
    ["plugin:updater|install", JSON.stringify({ updateRid: 1, bytesRid: 2, extra: true })],
    ["plugin:updater|download", JSON.stringify({ onEvent: "channel", rid: 5 })],
    ["plugin:updater|download_and_install", JSON.stringify({ onEvent: "channel", rid: 98, timeout: 7 })],
  ]);
  // download_and_install keeps nothing and changes nothing.
  assert.equal(await page.evaluate(() => window.__kept), 21);
  await page.context().close();
});

test("close releases the bytes first; a failure there leaves the update open", async () => {
  const page = await withPlugin({
    "plugin:updater|check": [{ value: METADATA }],
    "plugin:updater|download": [{ value: 21 }],
    "plugin:resources|close": [{ error: "The resource id 21 is invalid." }, { value: null }],
  });
  const result = await page.evaluate(async () => {
    const update = await window.__CORVANE__.updater.check();
    await update.download();
    const failure = await update.close().catch((error) => error);
    const closesAfterFailure = window.__fake.calls.filter((c) => c.cmd === "plugin:resources|close").map((c) => c.args);
    await update.close();
    return { failure, closesAfterFailure, kept: update.downloadedBytes.rid };
  });
  assert.deepEqual(result, {
    failure: "The resource id 21 is invalid.",
    closesAfterFailure: [{ rid: 21 }],
    kept: 21,
  });
  const closes = (await calls(page)).filter((c) => c.cmd === "plugin:resources|close").map((c) => c.args);
  assert.deepEqual(closes, [{ rid: 21 }, { rid: 21 }, { rid: 5 }]);
  await page.context().close();
});

test("the member updater is fixed, and the script adds one global only", async () => {
  const page = await blank([
    ...bridgeScripts(),
    "window.__namesBefore = Object.getOwnPropertyNames(window);",
    pageApiSource,
    "window.__namesAfter = Object.getOwnPropertyNames(window);",
  ]);
  const result = await page.evaluate(() => {
    const shell = window.__CORVANE__;
    const descriptor = Object.getOwnPropertyDescriptor(shell, "updater");
    const api = shell.updater;
    shell.updater = "replaced";
    const added = window.__namesAfter.filter((name) => !window.__namesBefore.includes(name) && name !== "__namesBefore");
    return {
      writable: descriptor.writable,
      enumerable: descriptor.enumerable,
      configurable: descriptor.configurable,
      same: descriptor.value === window.__CORVANE_PLUGIN_UPDATER__,
      members: Object.keys(api).sort(),
      unchanged: shell.updater === api,
      added,
    };
  });
  assert.deepEqual(result, {
    writable: false,
    enumerable: false,
    configurable: false,
    same: true,
    members: ["Update", "check"],
    unchanged: true,
    added: ["__CORVANE_PLUGIN_UPDATER__"],
  });
  await page.context().close();
});

test("without the shell's global object the script defines nothing", async () => {
  const page = await blank([pageApiSource]);
  const result = await page.evaluate(() => ({
    api: typeof window.__CORVANE_PLUGIN_UPDATER__,
    declared: "__CORVANE_PLUGIN_UPDATER__" in window,
    shell: "__CORVANE__" in window,
  }));
  assert.deepEqual(result, { api: "undefined", declared: false, shell: false });
  await page.context().close();
});

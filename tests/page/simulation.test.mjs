// The preview simulation module on its own, under fake time.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { freezeClock, pageSession } from "./support.mjs";

const { server, browser } = await pageSession();
let page;

before(async () => {
  page = await browser.newPage();
  await freezeClock(page);
  await page.goto(`${server.url}blank.html`);
  await page.evaluate(async () => {
    window.preview = await import("/preview.js");
  });
});

test("every scenario answers after 900 ms; only exact 'current' and 'error' are recognised", async () => {
  await page.evaluate(() => {
    window.answers = {};
    for (const scenario of ["available", "current", "error", "Current", "ERROR", ""]) {
      window.preview.previewUpdate(scenario, "0.3.0").then(
        (update) => (window.answers[scenario] = update && Object.keys(update)),
        (error) => (window.answers[scenario] = [error instanceof Error, error.message]),
      );
    }
  });
  await page.clock.runFor(899);
  assert.deepEqual(await page.evaluate(() => window.answers), {});
  await page.clock.runFor(1);
  const members = ["version", "currentVersion", "body", "download", "install", "close"];
  assert.deepEqual(await page.evaluate(() => window.answers), {
    available: members,
    current: null,
    error: [true, "The update server couldn’t be reached."],
    Current: members,
    ERROR: members,
    "": members,
  });
});

test("the next minor version, and the notes", async () => {
  const cases = [
    ["0.3.0", "0.4.0"],
    ["0.1.0", "0.2.0"],
    ["0.9.0", "0.10.0"],
    ["2.9.14", "2.10.0"],
    ["1.2.3-beta.1", "1.3.0"],
    ["1.2", "1.3.0"],
    ["V1.2.3", "V1.3.0"],
    ["1.007.0", "1.8.0"],
    ["1..3", "1.1.0"],
    ["7", "7.NaN.0"],
    ["1.x.0", "1.NaN.0"],
    ["1.2-rc.1", "1.NaN.0"],
  ];
  await page.evaluate((inputs) => {
    window.updates = Promise.all(inputs.map((input) => window.preview.previewUpdate("available", input)));
  }, cases.map(([input]) => input));
  await page.clock.runFor(900);
  const updates = await page.evaluate(async () =>
    (await window.updates).map((u) => [u.currentVersion, u.version, u.body]),
  );
  const notes =
    "- A refreshed look for the home screen.\n- Light and dark themes that follow your system.\n- Download progress and a choice of when to restart.";
  assert.deepEqual(updates, cases.map(([input, next]) => [input, next, notes]));
});

test("a download sends Started, 100 chunks and Finished on the sine timetable, then settles 650 ms later", async () => {
  await page.evaluate(() => {
    window.preview.previewUpdate("available", "0.1.0").then((update) => (window.update = update));
  });
  await page.clock.runFor(900);
  const atCall = await page.evaluate(() => {
    window.log = [];
    window.settled = null;
    const start = Date.now();
    window.update
      .download((message) => window.log.push([message, Date.now() - start]), { timeout: 120000 })
      .then((value) => (window.settled = [value === undefined, Date.now() - start]));
    return window.log.length;
  });
  // "Started" comes before any pause.
  assert.equal(atCall, 1);
  await page.clock.runFor(5000);
  const { log, settled } = await page.evaluate(() => ({ log: window.log, settled: window.settled }));
  assert.equal(log.length, 102);
  assert.deepEqual(log[0], [{ event: "Started", data: { contentLength: 8400000 } }, 0]);
  const chunks = log.slice(1, 101);
  assert.ok(chunks.every(([m]) => m.event === "Progress" && m.data.chunkLength === 84000));
  assert.equal(chunks.reduce((sum, [m]) => sum + m.data.chunkLength, 0), 8400000);
  // The first pauses are 38, 40.99, 43.89 ms.
  assert.ok(Math.abs(chunks[0][1] - 38) <= 1, String(chunks[0][1]));
  assert.ok(Math.abs(chunks[1][1] - 79) <= 2, String(chunks[1][1]));
  assert.ok(Math.abs(chunks[2][1] - 123) <= 3, String(chunks[2][1]));
  const [finished, finishedAt] = log[101];
  assert.deepEqual(finished, { event: "Finished" });
  assert.equal(finishedAt, chunks[99][1]);
  assert.ok(finishedAt >= 3900 && finishedAt <= 3990, String(finishedAt));
  assert.deepEqual(settled, [true, finishedAt + 650]);
});

test("install waits 2,700 ms, close settles at once, and a throwing callback stops the download", async () => {
  await page.evaluate(() => {
    window.preview.previewUpdate("available", "0.1.0").then((update) => (window.update = update));
  });
  await page.clock.runFor(900);
  const closed = await page.evaluate(async () => {
    let done = false;
    window.update.close().then(() => (done = true));
    await Promise.resolve();
    await Promise.resolve();
    window.installed = false;
    window.update.install().then(() => (window.installed = true));
    return done;
  });
  assert.equal(closed, true);
  await page.clock.runFor(2699);
  assert.equal(await page.evaluate(() => window.installed), false);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => window.installed), true);

  await page.evaluate(() => {
    window.count = 0;
    window.failure = null;
    window.update
      .download(() => {
        window.count += 1;
        if (window.count === 3) throw new Error("stop");
      })
      .catch((error) => (window.failure = error.message));
  });
  await page.clock.runFor(5000);
  assert.deepEqual(await page.evaluate(() => [window.count, window.failure]), [3, "stop"]);
});

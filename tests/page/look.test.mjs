// Theme, ribbon drawing and the style sheet's states, plus screenshots for a person to look at.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { pageSession, openPage, addScripts, liveScripts, root } from "./support.mjs";

const { server, browser } = await pageSession();

// Records every fill and stroke of a 2d context with the state it was drawn in.
function recordCanvas() {
  window.__canvas = [];
  const proto = CanvasRenderingContext2D.prototype;
  const { fillRect, stroke } = proto;
  proto.fillRect = function (...args) {
    const t = this.getTransform();
    window.__canvas.push({ kind: "fill", op: this.globalCompositeOperation, alpha: this.globalAlpha, a: t.a, d: t.d });
    return fillRect.apply(this, args);
  };
  proto.stroke = function (...args) {
    window.__canvas.push({ kind: "stroke", op: this.globalCompositeOperation, alpha: this.globalAlpha, width: this.lineWidth });
    return stroke.apply(this, args);
  };
}

const close = (actual, expected, digits = 4) => Math.abs(actual - expected) < 10 ** -digits;

test("the document as served: closed dialog, hidden sections, the controls and their names", async () => {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(server.url);
  const served = await page.evaluate(() => {
    const $ = (selector) => document.querySelector(selector);
    const ids = [...document.querySelectorAll("[id]")].map((e) => e.id);
    const button = (id) => {
      const b = document.getElementById(id);
      return [b.getAttribute("aria-label"), b.title || b.dataset.tip || null, b.querySelector("use")?.getAttribute("href") ?? null];
    };
    return {
      root: [document.documentElement.lang, document.documentElement.dataset.theme, document.title],
      duplicates: ids.filter((id, i) => ids.indexOf(id) !== i),
      symbols: [...document.querySelectorAll(".symbols symbol")].map((s) => s.id),
      closed: !$("#panel").open,
      hidden: ["shade", "preview", "notes", "transfer", "preferences"].map((id) => document.getElementById(id).hidden),
      version: $("#version").textContent,
      glyph: $("#symbol").getAttribute("href"),
      drag: $("header").getAttribute("data-corvane-drag-region"),
      buttons: ["minimize", "maximize", "close", "home", "updates", "settings", "dismiss"].map(button),
      current: $("#home").getAttribute("aria-current"),
      dialog: [$("#panel").getAttribute("aria-labelledby"), $("#panel").getAttribute("aria-describedby")],
      options: ["theme", "source", "scenario"].map((id) =>
        [...document.getElementById(id).options].map((o) => [o.value, o.textContent, o.hasAttribute("selected")]),
      ),
      progress: [$("progress").getAttribute("max"), $("progress").getAttribute("aria-label"), $("progress").hasAttribute("value")],
      notesTitle: $("#notes h3").textContent,
      greeting: $("h1").textContent,
      inlineStyles: document.querySelectorAll("[style], style, script:not([src])").length,
    };
  });
  assert.deepEqual(served, {
    root: ["en", "dark", "Ovalin Updater"],
    duplicates: [],
    symbols: ["apps", "update", "gear", "down", "ok", "warn", "restart", "x", "min", "max", "restore"],
    closed: true,
    hidden: [true, true, true, true, true],
    version: "",
    glyph: "#update",
    drag: "",
    buttons: [
      ["Minimize", "Minimize", "#min"],
      ["Maximize", "Maximize", "#max"],
      ["Close window", "Close", "#x"],
      ["Apps", "Apps", "#apps"],
      ["Check for updates", "Check for updates", "#update"],
      ["Settings", "Settings", "#gear"],
      ["Close dialog", null, "#x"],
    ],
    current: "page",
    dialog: ["heading", "description"],
    options: [
      [["dark", "Dark", false], ["light", "Light", false], ["system", "System", false]],
      [["live", "Server", false], ["preview", "Preview", false]],
      [["available", "Update available", false], ["current", "Up to date", false], ["error", "Connection error", false]],
    ],
    progress: ["100", "Update progress", false],
    notesTitle: "What’s new",
    greeting: "Hello World.",
    inlineStyles: 0,
  });
  await context.close();
});

test("the stored appearance is in force from the first frame, before the shell answers", async () => {
  const cases = [
    [undefined, "light", false, "dark", "rgb(14, 15, 23)"],
    ["light", "dark", false, "light", "rgb(246, 247, 253)"],
    ["light", "dark", true, "light", "rgb(246, 247, 253)"],
    ["system", "light", false, "light", "rgb(246, 247, 253)"],
    ["system", "dark", false, "dark", "rgb(14, 15, 23)"],
    ["blue", "light", false, "dark", "rgb(14, 15, 23)"],
  ];
  for (const [stored, colorScheme, withShell, theme, background] of cases) {
    const context = await browser.newContext({ colorScheme });
    const page = await context.newPage();
    await page.addInitScript((value) => {
      if (value !== null) localStorage.setItem("appearance", value);
      requestAnimationFrame(() => {
        window.__firstFrame = [
          document.documentElement.dataset.theme,
          getComputedStyle(document.documentElement).backgroundColor,
        ];
      });
    }, stored ?? null);
    // A shell that never answers: the palette must not wait for it.
    if (withShell) await addScripts(page, liveScripts({ answers: { "plugin:window|is_maximized": [{ hold: true }] } }));
    await page.goto(server.url);
    await page.waitForFunction(() => window.__firstFrame);
    assert.deepEqual(await page.evaluate(() => window.__firstFrame), [theme, background], `${stored} ${colorScheme}`);
    await context.close();
  }
});

test("the Appearance choice is stored and applied, and System follows the colour scheme", async () => {
  const page = await openPage(browser, server.url);
  await page.addInitScript(recordCanvas);
  await page.reload();
  const paints = () => page.evaluate(() => window.__canvas.filter((c) => c.kind === "fill").length / 3);
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  assert.equal(await paints(), 1);

  await page.click("#settings");
  await page.selectOption("#theme", "light");
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem("appearance"), document.documentElement.dataset.theme]), ["light", "light"]);
  assert.equal(await paints(), 2);

  await page.selectOption("#theme", "system");
  assert.equal(await theme(), "dark");
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  assert.equal(await paints(), 4);

  // With a fixed choice a change of the system scheme only repaints.
  await page.selectOption("#theme", "dark");
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => window.__canvas.length / 218 >= 6);
  assert.equal(await theme(), "dark");
  assert.equal(await paints(), 6);
  assert.equal(await page.evaluate(() => localStorage.getItem("appearance")), "dark");

  // Saved for the next start.
  await page.reload();
  assert.equal(await theme(), "dark");
  assert.equal(await page.locator("#theme").inputValue(), "dark");
  await page.context().close();
});

test("the ribbon: glows, strands, compositing and scaling per theme", async () => {
  const page = await openPage(browser, server.url, { viewport: { width: 959, height: 619 } });
  await page.addInitScript(recordCanvas);
  await page.reload();
  const paint = () =>
    page.evaluate(async () => {
      window.__canvas = [];
      const { paintRibbon } = await import("/ribbon.js");
      paintRibbon(123);
      const canvas = document.getElementById("ribbon");
      return { log: window.__canvas, width: canvas.width, height: canvas.height };
    });

  for (const [theme, op, glows] of [
    ["dark", "lighter", [0.24, 0.26, 0.12]],
    ["light", "source-over", [0.156, 0.169, 0.078]],
    ["sepia", "source-over", [0.156, 0.169, 0.078]],
  ]) {
    await page.evaluate((value) => (document.documentElement.dataset.theme = value), theme);
    const { log, width, height } = await paint();
    assert.deepEqual([width, height], [895, 573]);
    const fills = log.filter((c) => c.kind === "fill");
    const strokes = log.filter((c) => c.kind === "stroke");
    assert.equal(fills.length, 3);
    assert.equal(strokes.length, 215);
    assert.ok(log.every((c) => c.op === op), theme);
    fills.forEach((fill, i) => {
      assert.ok(close(fill.alpha, glows[i]), `${theme} glow ${i}: ${fill.alpha}`);
      assert.ok(close(fill.a, 0.895) && close(fill.d, 573 / 640), `${fill.a} ${fill.d}`);
    });
    // Bundles of 76, 93 and 46 strands: widest and brightest first, faint last.
    const starts = [0, 76, 169];
    const ends = [75, 168, 214];
    const first = [0.2107, 0.3038, 0.147];
    const last = [0.0473, 0.0682, 0.033];
    starts.forEach((s, b) => {
      assert.ok(close(strokes[s].width, 1.17) && close(strokes[s].alpha, first[b]), `bundle ${b} first`);
      assert.ok(close(strokes[ends[b]].width, 0.65) && close(strokes[ends[b]].alpha, last[b]), `bundle ${b} last`);
    });
    assert.ok(close(strokes[76 + 46].alpha, 1.24 * 0.1009375), "bundle 2 middle strand");
  }
  await page.context().close();
});

test("the ribbon bitmap: device pixels, rounding, empty canvases, repeat paints and the aurora filter", async () => {
  const page = await openPage(browser, server.url);
  const result = await page.evaluate(async () => {
    const { paintRibbon } = await import("/ribbon.js");
    const canvas = document.getElementById("ribbon");
    const size = (width, height, ratio) => {
      Object.defineProperty(window, "devicePixelRatio", { value: ratio, configurable: true });
      canvas.style.inset = "auto";
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      paintRibbon();
      return [canvas.width, canvas.height];
    };
    const pixels = () => {
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      let sum = 0;
      for (let i = 0; i < data.length; i += 1) sum = (sum * 31 + data[i]) % 2147483647;
      return sum;
    };
    const sizes = [size(895, 573, 1.25), size(3, 3, 1.5), size(0, 40, 2), size(200, 100, 0), size(200, 100, undefined)];
    size(300, 200, 1);
    const once = pixels();
    paintRibbon();
    const twice = pixels();
    document.documentElement.dataset.ribbon = "aurora";
    paintRibbon();
    const aurora = pixels();
    return { sizes, once, twice, aurora, filter: getComputedStyle(canvas).filter, painted: once !== 0 };
  });
  assert.deepEqual(result.sizes, [
    [1119, 716],
    [5, 5],
    [0, 80],
    [200, 100],
    [200, 100],
  ]);
  assert.ok(result.painted);
  assert.equal(result.twice, result.once);
  assert.equal(result.aurora, result.once);
  assert.equal(result.filter, "hue-rotate(-48deg)");
  await page.context().close();
});

test("a burst of resize events repaints the ribbon once, in the next frame", async () => {
  const page = await openPage(browser, server.url);
  await page.addInitScript(recordCanvas);
  await page.reload();
  const paints = () => page.evaluate(() => window.__canvas.filter((c) => c.kind === "fill").length / 3);
  const before = await paints();
  await page.evaluate(() => {
    for (let i = 0; i < 5; i += 1) window.dispatchEvent(new Event("resize"));
  });
  assert.equal(await paints(), before);
  await page.clock.runFor(17);
  assert.equal(await paints(), before + 1);
  await page.clock.runFor(100);
  assert.equal(await paints(), before + 1);
  await page.context().close();
});

test("style states: palettes, aurora stop, hidden wins, settings borders, compact, reduced motion, selection", async () => {
  const page = await openPage(browser, server.url, {
    shell: true,
    viewport: { width: 960, height: 555 },
    reducedMotion: "no-preference",
  });
  const styles = await page.evaluate(() => {
    const root = document.documentElement;
    const css = (selector, property) => getComputedStyle(document.querySelector(selector)).getPropertyValue(property);
    const out = {};
    out.aurora = root.dataset.ribbon;
    out.stopDark = css("h1 span", "color");
    root.dataset.theme = "light";
    out.stopLight = css("h1 span", "color");
    out.barLight = css("header", "background-color");
    root.dataset.theme = "anything";
    out.barOther = css("header", "background-color");
    out.schemeOther = css(":root", "color-scheme");
    delete root.dataset.ribbon;
    out.stopPlain = css("h1 span", "color");
    root.dataset.theme = "dark";

    // Hidden beats the flex boxes of the open dialog's parts.
    const panel = document.getElementById("panel");
    document.getElementById("preferences").hidden = false;
    panel.show();
    out.openDisplay = css("#panel", "display");
    panel.querySelector("footer").hidden = true;
    document.getElementById("source-row").hidden = true;
    out.hidden = [css("footer", "display"), css(".controls", "display"), css("#source-row", "display")];
    document.querySelector(".controls").hidden = true;
    out.hidden[1] = css(".controls", "display");
    out.scenarioBorder = css("#scenario-row", "border-top-width");
    document.getElementById("source-row").hidden = false;
    document.getElementById("scenario-row").hidden = true;
    out.sourceBorder = css("#source-row", "border-top-width");
    out.firstRowBorder = css("#preferences label", "border-top-width");
    out.compactPadding = css(".content", "padding-top");

    // Long words wrap; the dialog keeps its width and starts below the title bar.
    document.getElementById("description").textContent = "x".repeat(400);
    const box = panel.getBoundingClientRect();
    out.dialog = [panel.offsetWidth, panel.offsetTop >= 46, box.top >= 46];
    out.shadeTop = css("#shade", "top");
    out.select = [css("#changes", "user-select"), css("h1", "user-select")];
    return out;
  });
  assert.deepEqual(styles, {
    aurora: "aurora",
    stopDark: "rgb(80, 201, 196)",
    stopLight: "rgb(16, 127, 139)",
    barLight: "rgb(255, 255, 255)",
    barOther: "rgb(20, 21, 30)",
    schemeOther: "dark",
    stopPlain: "rgb(176, 154, 255)",
    openDisplay: "flex",
    hidden: ["none", "none", "none"],
    scenarioBorder: "1px",
    sourceBorder: "1px",
    firstRowBorder: "0px",
    compactPadding: "21px",
    dialog: [440, true, true],
    shadeTop: "46px",
    select: ["text", "none"],
  });

  await page.setViewportSize({ width: 960, height: 556 });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".content")).paddingTop), "28px");

  const motion = () =>
    page.evaluate(() => {
      document.getElementById("panel").dataset.stage = "checking";
      return [
        getComputedStyle(document.querySelector(".glyph svg")).animationName,
        getComputedStyle(document.querySelector("#transfer progress")).animationName,
        getComputedStyle(document.getElementById("home"), "::after").transitionDuration,
      ];
    });
  await page.hover("#home");
  assert.deepEqual(await motion(), ["turn", "load", "0.12s"]);
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.deepEqual(await motion(), ["none", "none", "0s"]);
  await page.context().close();
});

test("screenshots of the page in both themes at 960 × 620", async () => {
  const dir = path.join(root, "artifacts");
  await mkdir(dir, { recursive: true });
  for (const theme of ["dark", "light"]) {
    const page = await openPage(browser, server.url, { shell: true, storage: { appearance: theme } });
    await page.clock.runFor(1000);
    await page.screenshot({ path: path.join(dir, `page-${theme}.png`) });
    await page.hover("#home");
    await page.clock.runFor(500);
    await page.waitForTimeout(600);
    await page.screenshot({ path: path.join(dir, `page-${theme}-tooltip.png`) });
    await page.click("#settings");
    await page.selectOption("#source", "preview");
    await page.clock.runFor(1000);
    await page.click("#secondary");
    await page.clock.runFor(1000);
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(dir, `dialog-${theme}.png`) });
    const shown = await page.evaluate(() => document.documentElement.dataset.theme);
    assert.equal(shown, theme);
    await page.context().close();
  }
});

import { paintRibbon } from "./ribbon.js";
import { previewUpdate } from "./preview.js";

// Read once: without the shell (a plain browser) the page runs by itself in preview mode.
const shell = window.__CORVANE__;

const panel = document.getElementById("panel");
const primary = document.getElementById("primary");
const secondary = document.getElementById("secondary");
const progress = document.querySelector("#transfer progress");
const updates = document.getElementById("updates");
const theme = document.getElementById("theme");
const source = document.getElementById("source");
const scenario = document.getElementById("scenario");
const systemTheme = window.matchMedia("(prefers-color-scheme: dark)");

const CHECK_TIMEOUT = 15000;
const DOWNLOAD_TIMEOUT = 120000;
const CHECK_SPACING = 60000;
const CHECK_INTERVAL = 300000;
const INSTALL_STEP = 26;
const RESTART_FROM = 85;
const MB = 1000000;

const NO_RELEASE =
  "No release information is available from the server. Try again later or choose Preview in Settings.";
const EMPTY_FAILURE = "Please check your connection and try again.";

let mode;
let version;
let pending = null;
let opener = null;
let stage = "idle";
let checking = 0;
let transfer = null;
let availableVersion = null;
let lastCheck = 0;
let frame;

const element = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------
// Theme

function applyTheme() {
  const choice = theme.value;
  const palette = choice === "system" ? (systemTheme.matches ? "dark" : "light") : choice;
  document.documentElement.dataset.theme = palette;
  paintRibbon();
}

theme.value = localStorage.getItem("appearance") || "dark";
// An unknown stored value selects no option; keep the palette to the two known ones.
if (!theme.value) theme.value = "dark";

theme.addEventListener("change", () => {
  localStorage.setItem("appearance", theme.value);
  applyTheme();
});
systemTheme.addEventListener("change", () => applyTheme());
window.addEventListener("resize", () => {
  cancelAnimationFrame(frame);
  frame = requestAnimationFrame(() => paintRibbon());
});
applyTheme();

// ---------------------------------------------------------------------------------------
// Badge and panel

function syncBadge() {
  let label;
  if (transfer && "error" in transfer) label = "Download failed";
  else if (transfer?.ready) label = "Ready to install";
  else if (transfer) label = "View download";
  else if (availableVersion != null) label = `Update available · v${availableVersion}`;
  else label = "Check for updates";
  if (mode === "preview") label = `Preview · ${label}`;
  updates.classList.toggle("waiting", availableVersion != null || transfer != null);
  updates.dataset.tip = label;
  updates.setAttribute("aria-label", label);
}

function setPanel(next, icon, title, description, action, alternate) {
  stage = next;
  panel.dataset.stage = next;
  element("symbol").setAttribute("href", `#${icon}`);
  element("heading").textContent = title;
  element("description").textContent = description;
  element("preview").hidden = !(mode === "preview" && next !== "settings");
  element("notes").hidden = true;
  element("transfer").hidden = true;
  element("preferences").hidden = next !== "settings";
  element("dismiss").hidden = next === "installing";
  panel.querySelector("footer").hidden = !action && !alternate;
  primary.hidden = !action;
  secondary.hidden = !alternate;

  if (action) {
    const [label, handler, symbol] = action;
    primary.querySelector("span").textContent = label;
    primary.querySelector("svg").toggleAttribute("hidden", !symbol);
    if (symbol) primary.querySelector("use").setAttribute("href", `#${symbol}`);
    primary.onclick = handler;
  }
  if (alternate) {
    const [label, handler] = alternate;
    secondary.textContent = label;
    secondary.onclick = handler;
  }

  if (!panel.open) {
    opener = document.activeElement;
    element("workspace").inert = true;
    element("shade").hidden = false;
    panel.show();
  }
  panel.querySelector(".content").scrollTop = 0;

  if (next === "settings") theme.focus();
  else if (action) primary.focus();
  else if (alternate) secondary.focus();
  else panel.focus();
}

function dismiss() {
  // An installation cannot be dismissed, whatever asks for it.
  if (stage === "installing") return;
  if (stage === "checking") checking += 1;
  if (stage === "available") releaseUpdate();
  syncBadge();
  panel.close();
  element("shade").hidden = true;
  element("workspace").inert = false;
  opener?.focus();
}

function showSettings() {
  source.disabled = transfer != null;
  scenario.disabled = transfer != null;
  setPanel(
    "settings",
    "gear",
    "Settings",
    `Ovalin Updater  ·  v${version}`,
    ["Done", dismiss],
    [transfer ? "View update" : "Check for updates", checkForUpdates],
  );
}

function showFailure(error) {
  element("heading").textContent = "Couldn’t start Ovalin Updater";
  element("description").textContent = String(error);
  element("dismiss").hidden = true;
  panel.querySelector("footer").hidden = true;
  // Opening a dialog focuses it; this view leaves the focus where it was.
  const focused = document.activeElement;
  panel.show();
  if (focused && focused !== document.body) focused.focus();
  else document.activeElement?.blur();
}

// ---------------------------------------------------------------------------------------
// Update flow

function failureText(error) {
  return error?.message ? String(error.message) : String(error);
}

async function queryUpdate() {
  lastCheck = Date.now();
  if (mode === "preview") return previewUpdate(scenario.value, version);
  return shell.updater.check({ timeout: CHECK_TIMEOUT });
}

async function detectUpdate() {
  if (mode === "incomplete" || transfer) return;
  const attempt = ++checking;
  try {
    const update = await queryUpdate();
    if (attempt === checking) {
      availableVersion = update ? update.version : null;
      syncBadge();
    }
    await update?.close();
  } catch {
    // A silent check keeps the last known state.
  }
}

function refresh() {
  if (
    mode === "live" &&
    !document.hidden &&
    !panel.open &&
    !transfer &&
    Date.now() - lastCheck >= CHECK_SPACING
  ) {
    detectUpdate();
  }
}

async function checkForUpdates() {
  if (transfer) {
    showTransfer();
    return;
  }
  if (mode === "incomplete") {
    setPanel(
      "error",
      "warn",
      "Update setup incomplete",
      "The update service needs both an endpoint and a public signing key.",
      ["Close", dismiss],
    );
    return;
  }
  const attempt = ++checking;
  setPanel(
    "checking",
    "restart",
    "Checking for updates…",
    "Looking for a newer version of Ovalin Updater.",
    undefined,
    ["Cancel", dismiss],
  );

  let update;
  try {
    update = await queryUpdate();
  } catch (error) {
    if (attempt !== checking) return;
    const missing = /valid release|404|not found/i.test(String(error));
    showError("Couldn’t check for updates", missing ? NO_RELEASE : error);
    return;
  }

  if (attempt !== checking) {
    try {
      await update?.close();
    } catch {
      // Superseded: nothing of this check is shown.
    }
    return;
  }

  pending = update;
  availableVersion = update ? update.version : null;
  syncBadge();
  if (update) {
    showRelease();
  } else {
    setPanel(
      "success",
      "ok",
      "You’re up to date",
      `You’re running the latest version of Ovalin Updater, ${version}.`,
      ["Done", dismiss],
    );
  }
}

function showError(title, error) {
  setPanel("error", "warn", title, failureText(error), ["Try again", checkForUpdates, "restart"], [
    "Close",
    dismiss,
  ]);
}

function showRelease() {
  setPanel(
    "available",
    "update",
    "Update available",
    `Ovalin Updater ${pending.version} is available. You’re running ${version}.`,
    ["Download update", download, "down"],
    ["Later", dismiss],
  );

  const changes = element("changes");
  changes.replaceChildren();
  for (const line of String(pending.body ?? "").trim().split(/\r?\n/)) {
    if (!line.trim()) continue;
    const paragraph = document.createElement("p");
    const bullet = /^\s*[-*•]\s+/.exec(line);
    if (bullet) paragraph.className = "bullet";
    paragraph.textContent = bullet ? line.slice(bullet[0].length) : line;
    changes.append(paragraph);
  }
  element("notes").hidden = changes.childElementCount === 0;
}

function releaseUpdate() {
  const update = pending;
  if (update) {
    (async () => update.close())().catch((error) => console.warn("Closing the update failed:", error));
  }
  pending = null;
  transfer = null;
  syncBadge();
}

function megabytes(bytes) {
  // Whole tenths first, so that halves round up instead of following binary fractions.
  return `${(Math.round(bytes / (MB / 10)) / 10).toFixed(1)} MB`;
}

function drawProgress() {
  const { total, bytes, verifying } = transfer;
  const shown = total > 0 && !verifying;
  const percent = shown ? Math.min(100, Math.floor((100 * bytes) / total)) : 0;
  if (shown) progress.value = percent;
  else progress.removeAttribute("value");
  element("amount").textContent = verifying
    ? "Verifying update…"
    : `${megabytes(bytes)}${total ? ` of ${megabytes(total)}` : " downloaded"}`;
  element("percent").textContent = shown ? `${percent}%` : "";
}

function showTransfer() {
  const record = transfer;
  if ("error" in record) {
    releaseUpdate();
    showError("Download failed", record.error);
  } else if (record.ready) {
    setPanel(
      "ready",
      "ok",
      "Ready to install",
      mode === "preview"
        ? `Try the install and restart preview. Your app will stay on v${version}.`
        : `Ovalin Updater ${pending.version} is ready. The app will close briefly and reopen after installation.`,
      ["Install and restart", install, "restart"],
      ["Later", dismiss],
    );
  } else {
    setPanel(
      "downloading",
      "down",
      "Downloading update",
      `Ovalin Updater ${pending.version} can download in the background.`,
      undefined,
      ["Hide", dismiss],
    );
    element("transfer").hidden = false;
    drawProgress();
  }
}

async function download() {
  const update = pending;
  const record = { total: 0, bytes: 0 };
  transfer = record;
  syncBadge();
  showTransfer();

  // Messages only update the record; the page is drawn at most once per frame.
  let scheduled = false;
  const onEvent = (message) => {
    if (message.event === "Started") record.total = message.data?.contentLength || 0;
    else if (message.event === "Progress") record.bytes += message.data.chunkLength;
    else if (message.event === "Finished") record.verifying = true;
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      if (transfer === record && stage === "downloading" && panel.open) drawProgress();
    });
  };

  try {
    await update.download(onEvent, { timeout: DOWNLOAD_TIMEOUT });
    record.ready = true;
  } catch (error) {
    record.error = error == null || error === "" ? EMPTY_FAILURE : error;
  }
  syncBadge();
  if (transfer === record && panel.open && stage === "downloading") showTransfer();
}

async function install() {
  const update = pending;
  setPanel(
    "installing",
    "restart",
    "Installing update…",
    mode === "preview" ? "Simulating installation and restart." : "Ovalin Updater will reopen automatically.",
  );
  element("transfer").hidden = false;
  progress.removeAttribute("value");
  element("amount").textContent = "Preparing installer…";
  element("percent").textContent = "";

  if (mode === "preview") {
    const start = performance.now();
    const step = (time) => {
      if (stage !== "installing") return;
      // A frame stamped just before the start would read -1 %.
      const percent = Math.max(0, Math.min(100, Math.floor((time - start) / INSTALL_STEP)));
      progress.value = percent;
      element("amount").textContent = percent < RESTART_FROM ? "Installing files…" : "Restarting…";
      element("percent").textContent = `${percent}%`;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  } else {
    localStorage.setItem("installTarget", update.version);
  }

  try {
    await update.install();
  } catch (error) {
    localStorage.removeItem("installTarget");
    releaseUpdate();
    showError("Couldn’t start installation", error);
    return;
  }

  // In live mode the installer has taken over and the process is about to end.
  if (mode === "preview") {
    availableVersion = null;
    setPanel(
      "success",
      "ok",
      "Preview complete",
      `The simulated update is complete. You’re still running Ovalin Updater ${version}.`,
      ["Done", dismiss],
    );
    releaseUpdate();
  }
}

function confirmRestart() {
  const stored = localStorage.getItem("installTarget");
  if (!stored) return;
  localStorage.removeItem("installTarget");
  if (stored === version) {
    setPanel("success", "ok", "Update complete", `You’re now running Ovalin Updater ${version}.`, [
      "Done",
      dismiss,
    ]);
  } else {
    setPanel(
      "error",
      "warn",
      "Update couldn’t be confirmed",
      `Expected version ${stored}, but this app is running ${version}.`,
      ["Check again", checkForUpdates, "restart"],
      ["Close", dismiss],
    );
  }
}

// ---------------------------------------------------------------------------------------
// Start-up

async function init() {
  if (!shell) {
    document.querySelector(".controls").hidden = true;
    mode = "preview";
    version = "0.1.0";
  } else {
    const current = shell.window.getCurrentWindow();
    const ignore = () => {};
    element("minimize").addEventListener("click", () => current.minimize().catch(ignore));
    element("maximize").addEventListener("click", () => current.toggleMaximize().catch(ignore));
    element("close").addEventListener("click", () => current.close().catch(ignore));

    const maximize = element("maximize");
    const syncControls = async () => {
      const maximized = await current.isMaximized();
      const label = maximized ? "Restore" : "Maximize";
      maximize.title = label;
      maximize.setAttribute("aria-label", label);
      maximize.querySelector("use").setAttribute("href", maximized ? "#restore" : "#max");
    };
    window.addEventListener("resize", () => syncControls().catch(ignore));
    await syncControls();

    [mode, version] = await Promise.all([shell.core.invoke("updater_mode"), shell.app.getVersion()]);
  }

  element("version").textContent = `v${version}`;
  // Every build after the first looks visibly different once it has been installed.
  if (version !== "0.1.0") document.documentElement.dataset.ribbon = "aurora";

  element("source-row").hidden = mode !== "live";
  source.value = mode;
  element("scenario-row").hidden = mode !== "preview";

  const choose = () => {
    mode = source.value;
    element("scenario-row").hidden = mode !== "preview";
    availableVersion = null;
    syncBadge();
    detectUpdate();
  };
  source.addEventListener("change", choose);
  scenario.addEventListener("change", choose);

  element("home").addEventListener("click", (event) => event.currentTarget.focus());
  element("settings").addEventListener("click", showSettings);
  updates.addEventListener("click", () => checkForUpdates());

  element("dismiss").addEventListener("click", dismiss);
  element("shade").addEventListener("click", dismiss);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && panel.open) dismiss();
  });

  syncBadge();
  if (mode === "live") confirmRestart();
  detectUpdate();

  window.addEventListener("focus", refresh);
  document.addEventListener("visibilitychange", refresh);
  setInterval(refresh, CHECK_INTERVAL);
}

init().catch(showFailure);

import { paintRibbon } from "./ribbon.js";
import { previewUpdate } from "./preview.js";

// Read once: without the shell (a plain browser) the page runs by itself in preview mode.
const shell = window.__CORVANE__;

const panel = document.getElementById("panel");
const primaryButton = document.getElementById("primary");
const secondaryButton = document.getElementById("secondary");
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

// Everything the page remembers between events.
const state = {
  // "live", "preview" or "incomplete": the shell's answer, later the Update source choice.
  mode: undefined,
  // The running version.
  version: undefined,
  // The update the available, downloading and ready views are about.
  pending: null,
  // What had the focus before the panel opened; it gets it back on dismissal.
  opener: null,
  // The stage of the panel's current view.
  stage: "idle",
  // Numbers the checks: an answer counts only if no check or dismissal came after it.
  checking: 0,
  // The download under way or finished: { total, bytes, verifying?, ready?, error? }.
  transfer: null,
  // The version the badge announces, or null.
  availableVersion: null,
  // When the last query went out.
  lastCheck: 0,
  // The ribbon repaint asked for after a resize.
  ribbonFrame: undefined,
};

// The panel's views. Texts given as functions are read when the view is shown, from the
// state and from the values the caller passes along.
const VIEWS = {
  settings: {
    stage: "settings",
    icon: "gear",
    title: "Settings",
    description: () => `Ovalin Updater  ·  v${state.version}`,
    primary: { label: "Done", action: dismiss },
    secondary: { label: () => (state.transfer ? "View update" : "Check for updates"), action: checkForUpdates },
  },
  incomplete: {
    stage: "error",
    icon: "warn",
    title: "Update setup incomplete",
    description: "The update service needs both an endpoint and a public signing key.",
    primary: { label: "Close", action: dismiss },
  },
  checking: {
    stage: "checking",
    icon: "restart",
    title: "Checking for updates…",
    description: "Looking for a newer version of Ovalin Updater.",
    secondary: { label: "Cancel", action: dismiss },
  },
  upToDate: {
    stage: "success",
    icon: "ok",
    title: "You’re up to date",
    description: () => `You’re running the latest version of Ovalin Updater, ${state.version}.`,
    primary: { label: "Done", action: dismiss },
  },
  // Values: the title and the error.
  failure: {
    stage: "error",
    icon: "warn",
    title: ({ title }) => title,
    description: ({ error }) => failureText(error),
    primary: { label: "Try again", action: checkForUpdates, icon: "restart" },
    secondary: { label: "Close", action: dismiss },
  },
  available: {
    stage: "available",
    icon: "update",
    title: "Update available",
    description: () => `Ovalin Updater ${state.pending.version} is available. You’re running ${state.version}.`,
    primary: { label: "Download update", action: download, icon: "down" },
    secondary: { label: "Later", action: dismiss },
  },
  downloading: {
    stage: "downloading",
    icon: "down",
    title: "Downloading update",
    description: () => `Ovalin Updater ${state.pending.version} can download in the background.`,
    secondary: { label: "Hide", action: dismiss },
  },
  ready: {
    stage: "ready",
    icon: "ok",
    title: "Ready to install",
    description: () =>
      state.mode === "preview"
        ? `Try the install and restart preview. Your app will stay on v${state.version}.`
        : `Ovalin Updater ${state.pending.version} is ready. The app will close briefly and reopen after installation.`,
    primary: { label: "Install and restart", action: install, icon: "restart" },
    secondary: { label: "Later", action: dismiss },
  },
  installing: {
    stage: "installing",
    icon: "restart",
    title: "Installing update…",
    description: () =>
      state.mode === "preview" ? "Simulating installation and restart." : "Ovalin Updater will reopen automatically.",
  },
  previewComplete: {
    stage: "success",
    icon: "ok",
    title: "Preview complete",
    description: () => `The simulated update is complete. You’re still running Ovalin Updater ${state.version}.`,
    primary: { label: "Done", action: dismiss },
  },
  updateComplete: {
    stage: "success",
    icon: "ok",
    title: "Update complete",
    description: () => `You’re now running Ovalin Updater ${state.version}.`,
    primary: { label: "Done", action: dismiss },
  },
  // Values: the stored version the installation was meant to reach.
  unconfirmed: {
    stage: "error",
    icon: "warn",
    title: "Update couldn’t be confirmed",
    description: ({ stored }) => `Expected version ${stored}, but this app is running ${state.version}.`,
    primary: { label: "Check again", action: checkForUpdates, icon: "restart" },
    secondary: { label: "Close", action: dismiss },
  },
};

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
  cancelAnimationFrame(state.ribbonFrame);
  state.ribbonFrame = requestAnimationFrame(() => paintRibbon());
});
applyTheme();

// ---------------------------------------------------------------------------------------
// Badge and panel

function syncBadge() {
  const { transfer, availableVersion } = state;
  let label;
  if (transfer && "error" in transfer) label = "Download failed";
  else if (transfer?.ready) label = "Ready to install";
  else if (transfer) label = "View download";
  else if (availableVersion != null) label = `Update available · v${availableVersion}`;
  else label = "Check for updates";
  if (state.mode === "preview") label = `Preview · ${label}`;
  updates.classList.toggle("waiting", availableVersion != null || transfer != null);
  updates.dataset.tip = label;
  updates.setAttribute("aria-label", label);
}

// Shows the view `name` of VIEWS; `values` are what its text functions read.
function setPanel(name, values = {}) {
  const view = VIEWS[name];
  const read = (text) => (typeof text === "function" ? text(values) : text);
  const { stage, primary, secondary } = view;
  const title = read(view.title);
  const description = read(view.description);
  const primaryLabel = primary && read(primary.label);
  const secondaryLabel = secondary && read(secondary.label);

  state.stage = stage;
  panel.dataset.stage = stage;
  element("symbol").setAttribute("href", `#${view.icon}`);
  element("heading").textContent = title;
  element("description").textContent = description;
  element("preview").hidden = !(state.mode === "preview" && stage !== "settings");
  element("notes").hidden = true;
  element("transfer").hidden = true;
  element("preferences").hidden = stage !== "settings";
  element("dismiss").hidden = stage === "installing";
  panel.querySelector("footer").hidden = !primary && !secondary;
  primaryButton.hidden = !primary;
  secondaryButton.hidden = !secondary;

  if (primary) {
    primaryButton.querySelector("span").textContent = primaryLabel;
    primaryButton.querySelector("svg").toggleAttribute("hidden", !primary.icon);
    if (primary.icon) primaryButton.querySelector("use").setAttribute("href", `#${primary.icon}`);
    primaryButton.onclick = primary.action;
  }
  if (secondary) {
    secondaryButton.textContent = secondaryLabel;
    secondaryButton.onclick = secondary.action;
  }

  openPanel();
  panel.querySelector(".content").scrollTop = 0;

  if (stage === "settings") theme.focus();
  else if (primary) primaryButton.focus();
  else if (secondary) secondaryButton.focus();
  else panel.focus();
}

function openPanel() {
  if (panel.open) return;
  state.opener = document.activeElement;
  element("workspace").inert = true;
  element("shade").hidden = false;
  panel.show();
}

function dismiss() {
  // An installation cannot be dismissed, whatever asks for it.
  if (state.stage === "installing") return;
  if (state.stage === "checking") state.checking += 1;
  if (state.stage === "available") releaseUpdate();
  syncBadge();
  panel.close();
  element("shade").hidden = true;
  element("workspace").inert = false;
  state.opener?.focus();
}

function showSettings() {
  source.disabled = state.transfer != null;
  scenario.disabled = state.transfer != null;
  setPanel("settings");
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
  state.lastCheck = Date.now();
  if (state.mode === "preview") return previewUpdate(scenario.value, state.version);
  return shell.updater.check({ timeout: CHECK_TIMEOUT });
}

async function detectUpdate() {
  if (state.mode === "incomplete" || state.transfer) return;
  const attempt = ++state.checking;
  try {
    const update = await queryUpdate();
    if (attempt === state.checking) {
      state.availableVersion = update ? update.version : null;
      syncBadge();
    }
    await update?.close();
  } catch {
    // A silent check keeps the last known state.
  }
}

function refresh() {
  if (
    state.mode === "live" &&
    !document.hidden &&
    !panel.open &&
    !state.transfer &&
    Date.now() - state.lastCheck >= CHECK_SPACING
  ) {
    detectUpdate();
  }
}

async function checkForUpdates() {
  if (state.transfer) {
    showTransfer();
    return;
  }
  if (state.mode === "incomplete") {
    setPanel("incomplete");
    return;
  }
  const attempt = ++state.checking;
  setPanel("checking");

  let update;
  try {
    update = await queryUpdate();
  } catch (error) {
    if (attempt !== state.checking) return;
    const missing = /valid release|404|not found/i.test(String(error));
    showError("Couldn’t check for updates", missing ? NO_RELEASE : error);
    return;
  }

  if (attempt !== state.checking) {
    try {
      await update?.close();
    } catch {
      // Superseded: nothing of this check is shown.
    }
    return;
  }

  state.pending = update;
  state.availableVersion = update ? update.version : null;
  syncBadge();
  if (update) showRelease();
  else setPanel("upToDate");
}

function showError(title, error) {
  setPanel("failure", { title, error });
}

function showRelease() {
  setPanel("available");

  const changes = element("changes");
  changes.replaceChildren();
  for (const line of String(state.pending.body ?? "").trim().split(/\r?\n/)) {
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
  const update = state.pending;
  if (update) {
    (async () => update.close())().catch((error) => console.warn("Closing the update failed:", error));
  }
  state.pending = null;
  state.transfer = null;
  syncBadge();
}

function megabytes(bytes) {
  // Whole tenths first, so that halves round up instead of following binary fractions.
  return `${(Math.round(bytes / (MB / 10)) / 10).toFixed(1)} MB`;
}

function drawProgress() {
  const { total, bytes, verifying } = state.transfer;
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
  const record = state.transfer;
  if ("error" in record) {
    releaseUpdate();
    showError("Download failed", record.error);
  } else if (record.ready) {
    setPanel("ready");
  } else {
    setPanel("downloading");
    element("transfer").hidden = false;
    drawProgress();
  }
}

async function download() {
  const update = state.pending;
  const record = { total: 0, bytes: 0 };
  state.transfer = record;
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
      if (state.transfer === record && state.stage === "downloading" && panel.open) drawProgress();
    });
  };

  try {
    await update.download(onEvent, { timeout: DOWNLOAD_TIMEOUT });
    record.ready = true;
  } catch (error) {
    record.error = error == null || error === "" ? EMPTY_FAILURE : error;
  }
  syncBadge();
  if (state.transfer === record && panel.open && state.stage === "downloading") showTransfer();
}

async function install() {
  const update = state.pending;
  setPanel("installing");
  element("transfer").hidden = false;
  progress.removeAttribute("value");
  element("amount").textContent = "Preparing installer…";
  element("percent").textContent = "";

  if (state.mode === "preview") animateInstallation();
  else localStorage.setItem("installTarget", update.version);

  try {
    await update.install();
  } catch (error) {
    localStorage.removeItem("installTarget");
    releaseUpdate();
    showError("Couldn’t start installation", error);
    return;
  }

  // In live mode the installer has taken over and the process is about to end.
  if (state.mode === "preview") {
    state.availableVersion = null;
    setPanel("previewComplete");
    releaseUpdate();
  }
}

// The simulated installation's progress, one step per frame while its view shows.
function animateInstallation() {
  const start = performance.now();
  const step = (time) => {
    if (state.stage !== "installing") return;
    // A frame stamped just before the start would read -1 %.
    const percent = Math.max(0, Math.min(100, Math.floor((time - start) / INSTALL_STEP)));
    progress.value = percent;
    element("amount").textContent = percent < RESTART_FROM ? "Installing files…" : "Restarting…";
    element("percent").textContent = `${percent}%`;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function confirmRestart() {
  const stored = localStorage.getItem("installTarget");
  if (!stored) return;
  localStorage.removeItem("installTarget");
  if (stored === state.version) setPanel("updateComplete");
  else setPanel("unconfirmed", { stored });
}

// ---------------------------------------------------------------------------------------
// Start-up

function startWithoutShell() {
  document.querySelector(".controls").hidden = true;
  state.mode = "preview";
  state.version = "0.1.0";
}

async function wireWindowControls() {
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
}

async function askShell() {
  [state.mode, state.version] = await Promise.all([shell.core.invoke("updater_mode"), shell.app.getVersion()]);
}

function showVersion() {
  element("version").textContent = `v${state.version}`;
  // Every build after the first looks visibly different once it has been installed.
  if (state.version !== "0.1.0") document.documentElement.dataset.ribbon = "aurora";
}

function wireSourceChoice() {
  element("source-row").hidden = state.mode !== "live";
  source.value = state.mode;
  element("scenario-row").hidden = state.mode !== "preview";

  const choose = () => {
    state.mode = source.value;
    element("scenario-row").hidden = state.mode !== "preview";
    state.availableVersion = null;
    syncBadge();
    detectUpdate();
  };
  source.addEventListener("change", choose);
  scenario.addEventListener("change", choose);
}

function wireNavigation() {
  element("home").addEventListener("click", (event) => event.currentTarget.focus());
  element("settings").addEventListener("click", showSettings);
  updates.addEventListener("click", () => checkForUpdates());

  element("dismiss").addEventListener("click", dismiss);
  element("shade").addEventListener("click", dismiss);
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && panel.open) dismiss();
  });
}

function startUpdateFlow() {
  syncBadge();
  if (state.mode === "live") confirmRestart();
  detectUpdate();

  window.addEventListener("focus", refresh);
  document.addEventListener("visibilitychange", refresh);
  setInterval(refresh, CHECK_INTERVAL);
}

async function init() {
  if (!shell) {
    startWithoutShell();
  } else {
    await wireWindowControls();
    await askShell();
  }
  showVersion();
  wireSourceChoice();
  wireNavigation();
  startUpdateFlow();
}

init().catch(showFailure);

// End to end: the real application, as a person uses it, against a local update server.
//
// Builds 0.3.0 and 0.4.0 of the program on configurations made for this run (endpoint on
// a loopback HTTPS server with a test CA, a minisign key made now), installs 0.3.0 into a
// folder of its own and starts it on a display of its own. Then, with mouse and keyboard
// only, and reading the window as a person would (screenshots and OCR):
//   1. the silent check at start reaches the server with the placeholders filled in;
//   2. an installer signed by another key, and one signed for another version, end in
//      "Download failed" with the verifier's text, and nothing is installed;
//   3. the preview flow runs in the real window;
//   4. "Check for updates", "Download update", "Install and restart": the installer starts
//      with the quiet-mode arguments, 0.3.0 ends with exit code 0, the installer puts 0.4.0
//      in its place and starts it, and 0.4.0 confirms "Update complete".
// Screenshots of every stage go to the artifacts folder.
//
//   node e2e.mjs --source DIR --build DIR --cmake CMAKE --server UPDATE-TEST-SERVER
//                --work DIR --artifacts DIR --variant VERSION=CONFIG=TARGET=FILE...

import assert from "node:assert/strict";
import path from "node:path";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { Desktop } from "./desktop.mjs";
import { adopt, isAlive, log, run, start, stopAll, waitFor } from "./processes.mjs";
import { makeInstallerArchive, makeSigningKey, makeTestCa, manifest, sign, writeConfiguration } from "./release.mjs";
import { readLocalStorage } from "./storage.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const IDENTIFIER = "dev.ovalin-updater.demo";
// Arguments the program is started with; the installer must hand them back on restart.
const PROGRAM_ARGUMENTS = ["--launched-from=e2e"];
const NOTES = ["Faster start-up.", "- Checks for updates in the background", "- Shows download progress"].join("\n");

// A size as the page writes it in its progress texts.
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;

function parseArguments(argv) {
  const options = { variants: {} };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i].replace(/^--/, ""), argv[i + 1]];
    if (key === "variant") {
      const [version, config, target, file] = value.split("=");
      options.variants[version] = { version, config, target, file };
    } else {
      options[key] = value;
    }
  }
  for (const key of ["source", "build", "cmake", "server", "work", "artifacts"]) {
    if (!options[key]) throw new Error(`missing --${key}`);
  }
  for (const version of ["0.3.0", "0.4.0"]) if (!options.variants[version]) throw new Error(`missing --variant ${version}=...`);
  return options;
}

const options = parseArguments(process.argv.slice(2));
const work = options.work;
const dirs = {
  certs: path.join(work, "certs"),
  keys: path.join(work, "keys"),
  www: path.join(work, "www"),
  staging: path.join(work, "release"),
  installed: path.join(work, "installed"),
  record: path.join(work, "record"),
  data: path.join(work, "home", "data"),
  cache: path.join(work, "home", "cache"),
  config: path.join(work, "home", "config"),
  tmp: path.join(work, "home", "tmp"),
};
const installedProgram = path.join(dirs.installed, "ovalin-updater");
const requestLog = path.join(work, "requests.log");

function requests() {
  return existsSync(requestLog) ? readFileSync(requestLog, "utf8").split("\n").filter(Boolean) : [];
}

// Update folders the installation made in the temporary folder.
function updateFolders() {
  return readdirSync(dirs.tmp).filter((name) => name.startsWith("Ovalin Updater-"));
}

function assertNothingInstalled(app) {
  assert.ok(app.running(), "the application still runs");
  assert.ok(!existsSync(path.join(dirs.record, "installer-args")), "no installer was started");
  assert.deepEqual(updateFolders(), [], "no update folder was made");
}

async function main() {
  rmSync(work, { recursive: true, force: true });
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  mkdirSync(options.artifacts, { recursive: true });
  for (const old of readdirSync(options.artifacts)) if (old.endsWith(".png")) rmSync(path.join(options.artifacts, old));

  log("test CA, server certificate and signing keys");
  const ca = await makeTestCa(dirs.certs);
  const releaseKey = await makeSigningKey(dirs.keys, "release");
  const otherKey = await makeSigningKey(dirs.keys, "other");

  log("update server");
  const server = start(
    options.server,
    ["--root", dirs.www, "--cert", ca.cert, "--key", ca.key, "--log", requestLog, "--piece-delay-ms", "200"],
    { logFile: path.join(work, "server.log") },
  );
  const port = await waitFor("the server's port", () => /^(\d+)$/m.exec(server.output())?.[1]);
  const base = `https://127.0.0.1:${port}`;
  const endpoint = `${base}/Tools/update/{{target}}/{{arch}}/{{current_version}}/latest.json?bundle={{bundle_type}}`;

  log("building 0.3.0 and 0.4.0 on this run's configuration");
  const variants = Object.values(options.variants);
  for (const variant of variants) {
    writeConfiguration({ sourceDir: options.source, configFile: variant.config, version: variant.version, endpoint, pubkey: releaseKey.pubkey });
  }
  await run(options.cmake, ["--build", options.build, "--target", ...variants.map((v) => v.target)], { timeout: 600000 });

  log("installing 0.3.0; the release 0.4.0 and its signatures");
  await run("strip", ["-o", installedProgram, options.variants["0.3.0"].file]);
  const archiveName = "Ovalin-Updater_0.4.0_x64-setup.nsis.zip";
  const archive = await makeInstallerArchive({
    dir: dirs.staging,
    installerScript: path.join(here, "setup.sh"),
    newBuild: options.variants["0.4.0"].file,
    installDir: dirs.installed,
    recordDir: dirs.record,
    out: path.join(dirs.www, "releases", "0.4.0", archiveName),
  });
  const downloadPath = `/releases/0.4.0/${archiveName}`;
  const comment = (version) => `timestamp:1748856600\tfile:${archiveName}\tversion:${version}`;
  const signatures = {
    release: await sign(archive, releaseKey, comment("0.4.0"), path.join(dirs.staging, "release.minisig")),
    otherKey: await sign(archive, otherKey, comment("0.4.0"), path.join(dirs.staging, "other-key.minisig")),
    otherVersion: await sign(archive, releaseKey, comment("0.5.0"), path.join(dirs.staging, "other-version.minisig")),
  };
  const manifestFile = path.join(dirs.www, "Tools/update/windows/x86_64/0.3.0/latest.json");
  mkdirSync(path.dirname(manifestFile), { recursive: true });
  const publish = (signature) =>
    writeFileSync(manifestFile, manifest({ version: "0.4.0", notes: NOTES, url: `${base}${downloadPath}`, signature }));

  const desktop = await Desktop.start(work, options.artifacts);
  const appEnv = {
    ...desktop.env,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    TMPDIR: dirs.tmp,
    SSL_CERT_FILE: ca.bundle,
    NO_PROXY: "127.0.0.1,localhost",
    no_proxy: "127.0.0.1,localhost",
  };

  // ---- 1. Start 0.3.0 as a person would; its silent check reaches the server.
  publish(signatures.otherKey);
  log("starting the installed 0.3.0");
  const app = start(installedProgram, PROGRAM_ARGUMENTS, { env: appEnv, cwd: dirs.installed, logFile: path.join(work, "app-0.3.0.log") });
  let window = await desktop.windowOf(app.pid);
  const silentCheck = "/Tools/update/windows/x86_64/0.3.0/latest.json?bundle=nsis";
  await waitFor(`the silent check ${silentCheck}`, () => requests().includes(silentCheck));
  await desktop.expect(window, "started-0.3.0", { titleBar: ["Ovalin Updater v0.3.0"], dialog: ["Hello World"] });

  // ---- 2a. An installer signed by another key.
  await desktop.clickCheckForUpdates(window);
  const available = [
    "Update available",
    "Ovalin Updater 0.4.0 is available. You’re running 0.3.0.",
    "What’s new",
    "Faster start-up.",
    "Checks for updates in the background",
    "Shows download progress",
  ];
  await desktop.expect(window, "available-signed-by-other-key", { dialog: available });
  let downloads = requests().filter((target) => target === downloadPath).length;
  await desktop.press(window, "Return");
  await desktop.expect(window, "download-failed-other-key", {
    dialog: ["Download failed", "The signature was created with a different key than the one provided"],
    timeout: 30000,
  });
  assert.equal(requests().filter((target) => target === downloadPath).length, downloads + 1, "the installer was downloaded");
  assertNothingInstalled(app);

  // ---- 2b. An installer signed for another version than the one announced.
  publish(signatures.otherVersion);
  await desktop.press(window, "Return"); // "Try again"
  await desktop.expect(window, "available-signed-for-other-version", { dialog: available });
  downloads = requests().filter((target) => target === downloadPath).length;
  await desktop.press(window, "Return");
  await desktop.expect(window, "download-failed-other-version", {
    dialog: [
      "Download failed",
      "The update was signed for version 0.5.0 but the update endpoint announced version 0.4.0.",
    ],
    timeout: 30000,
  });
  assert.equal(requests().filter((target) => target === downloadPath).length, downloads + 1, "the installer was downloaded");
  assertNothingInstalled(app);
  await desktop.press(window, "Escape");

  // ---- 3. The preview flow, switched on in Settings.
  await desktop.clickSettings(window);
  await desktop.expect(window, "settings-live", { dialog: ["Settings", "v0.3.0", "Appearance", "Update source"], absent: ["Preview result"] });
  await desktop.press(window, "Tab", "Down"); // from "Appearance" to "Update source": Preview
  await desktop.expect(window, "settings-preview", { dialog: ["Update source", "Preview result"] });
  await desktop.press(window, "Escape");
  const beforePreview = requests().length;
  await desktop.clickCheckForUpdates(window);
  await desktop.expect(window, "preview-available", {
    dialog: ["Preview", "Update available", "Ovalin Updater 0.4.0 is available. You’re running 0.3.0.", "A refreshed look for the home screen."],
  });
  await desktop.press(window, "Return");
  await desktop.expect(window, "preview-downloading", { dialog: ["Downloading update", "MB of 8.4 MB"] });
  await desktop.expect(window, "preview-ready", { dialog: ["Ready to install", "Try the install and restart preview. Your app will stay on v0.3.0."] });
  await desktop.press(window, "Return");
  await desktop.expect(window, "preview-installing", { dialog: ["Installing update…", "Simulating installation and restart."] });
  await desktop.expect(window, "preview-complete", {
    dialog: ["Preview complete", "The simulated update is complete. You’re still running Ovalin Updater 0.3.0."],
  });
  assert.equal(requests().length, beforePreview, "the preview asked the server nothing");
  assert.ok(app.running(), "the application still runs after the preview");
  assert.deepEqual(updateFolders(), [], "the preview installed nothing");
  await desktop.press(window, "Return"); // "Done"
  await desktop.clickSettings(window);
  await desktop.press(window, "Tab", "Up"); // back to "Server"
  await desktop.expect(window, "settings-server-again", { dialog: ["Update source"], absent: ["Preview result"] });
  await desktop.press(window, "Escape");

  // ---- 4. The real update.
  publish(signatures.release);
  await desktop.clickCheckForUpdates(window);
  await desktop.expect(window, "available", { dialog: available });
  await desktop.press(window, "Return");
  await desktop.expect(window, "downloading", { dialog: ["Downloading update", "Ovalin Updater 0.4.0 can download in the background.", `MB of ${megabytes(statSync(archive).size)}`] });
  await desktop.expect(window, "ready", {
    dialog: ["Ready to install", "Ovalin Updater 0.4.0 is ready. The app will close briefly and reopen after installation."],
    timeout: 30000,
  });
  log("installing");
  await desktop.press(window, "Return");
  const ended = await waitFor("0.3.0 to end", () => app.exit, { timeout: 30000 });
  assert.deepEqual(ended, { code: 0, signal: null }, "0.3.0 ends with exit code 0");
  // The version the page expects after the restart, as 0.3.0 left it (the installer is still
  // waiting to put 0.4.0 in place, and the new page has not read it yet).
  const left = await waitFor("installTarget in the page's storage", async () => {
    const items = await readLocalStorage(dirs.data, IDENTIFIER);
    return items?.installTarget && items;
  }, { timeout: 3000, interval: 20 });
  log(`0.3.0 left in its storage: ${JSON.stringify(left)}`);
  assert.equal(left.installTarget, "0.4.0");

  const installerArguments = await waitFor("the installer's record", () => {
    const file = path.join(dirs.record, "installer-args");
    return existsSync(file) && readFileSync(file, "utf8").split("\n").slice(0, -1);
  });
  assert.deepEqual(installerArguments, ["/S", "/UPDATE", "/R", "/ARGS", ...PROGRAM_ARGUMENTS], "the installer's arguments");
  const folders = updateFolders();
  assert.equal(folders.length, 1, `one update folder in the temporary folder: ${folders}`);
  assert.match(folders[0], /^Ovalin Updater-0\.4\.0-updater-[A-Za-z0-9]{6}$/);
  assert.ok(existsSync(path.join(dirs.tmp, folders[0], "setup.exe")), "the installer was extracted into it");

  const relaunched = Number(await waitFor("the installer to start the program again", () => {
    const file = path.join(dirs.record, "relaunched.pid");
    return existsSync(file) && readFileSync(file, "utf8").trim();
  }));
  adopt(relaunched);
  assert.ok(readFileSync(installedProgram).equals(readFileSync(path.join(dirs.staging, "ovalin-updater"))), "0.4.0 is installed");

  // ---- 5. The new build confirms the update.
  window = await desktop.windowOf(relaunched);
  await desktop.expect(window, "update-complete", {
    titleBar: ["Ovalin Updater v0.4.0"],
    dialog: ["Update complete", "You’re now running Ovalin Updater 0.4.0."],
  });
  const cmdline = readFileSync(`/proc/${relaunched}/cmdline`, "utf8").split("\0").slice(0, -1);
  assert.deepEqual(cmdline, [installedProgram, ...PROGRAM_ARGUMENTS], "0.4.0 got the program's arguments again");
  await waitFor("the silent check of 0.4.0", () => requests().includes("/Tools/update/windows/x86_64/0.4.0/latest.json?bundle=nsis"));
  const storage = await waitFor("the confirmation to clear installTarget", async () => {
    const items = await readLocalStorage(dirs.data, IDENTIFIER);
    return items && !("installTarget" in items) && items;
  }, { timeout: 15000 });
  log(`local storage of the page: ${JSON.stringify(storage)}`);

  await desktop.press(window, "Return"); // "Done"
  await desktop.expect(window, "home-0.4.0", { titleBar: ["v0.4.0"], dialog: ["Hello World"], absent: ["Update complete"] });
  await desktop.closeWindow(window);
  await waitFor("0.4.0 to end after its window closed", () => !isAlive(relaunched), { timeout: 15000 });

  await server.stop();
  await desktop.stop();
  log("passed");
}

try {
  await main();
  console.log("1 passed, 0 failed");
} catch (error) {
  console.error(error.stack ?? error);
  for (const file of ["app-0.3.0.log", "record/relaunched.log", "server.log"]) {
    const full = path.join(work, file);
    if (existsSync(full)) console.error(`--- ${file}\n${readFileSync(full, "utf8").slice(-4000)}`);
  }
  console.error(`--- requests\n${requests().join("\n")}`);
  process.exitCode = 1;
  console.log("0 passed, 1 failed");
} finally {
  await stopAll();
}

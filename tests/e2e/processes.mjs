// Small process helpers of the end-to-end driver: run a tool to completion, start a
// long-running one, wait for a condition, and stop only what this run started.
import { spawn } from "node:child_process";
import { openSync, closeSync, readFileSync } from "node:fs";

const started = new Set();
const t0 = Date.now();

export function log(message) {
  const seconds = ((Date.now() - t0) / 1000).toFixed(1).padStart(6);
  console.log(`[${seconds}s] ${message}`);
}

// Runs a program to its end; resolves with its output, rejects with it when it fails or
// outlasts `timeout` ms (then it is ended).
export function run(program, args, { env, cwd, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env: env ?? process.env, cwd, stdio: ["ignore", "pipe", "pipe"] });
    const out = [];
    const err = [];
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill("SIGKILL");
    }, timeout);
    child.stdout.on("data", (chunk) => out.push(chunk));
    child.stderr.on("data", (chunk) => err.push(chunk));
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      const stdout = Buffer.concat(out).toString();
      const stderr = Buffer.concat(err).toString();
      const how = timedOut ? `did not end within ${timeout} ms` : `ended with ${code ?? signal}`;
      if (code === 0 && !timedOut) resolve({ stdout, stderr });
      else reject(new Error(`${program} ${args.join(" ")} ${how}\n${stdout}${stderr}`));
    });
  });
}

// Starts a long-running program with its output in `logFile`. The handle tells whether it
// still runs and how it ended; stop() ends it (by its own process id only).
export function start(program, args, { env, cwd, logFile, extraFds = [] } = {}) {
  const fd = openSync(logFile, "a");
  const child = spawn(program, args, { env: env ?? process.env, cwd, stdio: ["ignore", fd, fd, ...extraFds] });
  closeSync(fd);
  const handle = {
    child,
    pid: child.pid,
    logFile,
    exit: null,
    ended: new Promise((resolve) => {
      child.on("exit", (code, signal) => {
        handle.exit = { code, signal };
        started.delete(handle);
        resolve(handle.exit);
      });
    }),
    running: () => handle.exit === null,
    output: () => readFileSync(logFile, "utf8"),
    stop: async () => {
      if (handle.exit) return handle.exit;
      child.kill("SIGTERM");
      const timer = setTimeout(() => handle.exit || child.kill("SIGKILL"), 5000);
      await handle.ended;
      clearTimeout(timer);
      return handle.exit;
    },
  };
  child.on("error", (error) => {
    handle.exit = { code: null, signal: null, error };
  });
  started.add(handle);
  return handle;
}

// Processes this run did not start as children but is answerable for (the program the
// installer starts again), by process id.
const adopted = new Set();
export function adopt(pid) {
  adopted.add(pid);
}

export function isAlive(pid) {
  try {
    process.kill(pid, 0);
    // A process that has ended but is not yet reaped still answers; its state says so.
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

export async function stopAll() {
  for (const pid of adopted) {
    if (isAlive(pid)) process.kill(pid, "SIGTERM");
  }
  // The latest started first: the programs before the display they draw on.
  for (const handle of [...started].reverse()) await handle.stop();
}

// Polls `probe` until it gives a truthy value, which it returns; fails after `timeout` ms
// with `what` and the last error the probe threw, if any.
export async function waitFor(what, probe, { timeout = 20000, interval = 200 } = {}) {
  const until = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
      lastError = undefined;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > until) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

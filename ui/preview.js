// A simulated update source for preview mode: every step is a timed pause; nothing is
// requested, downloaded or installed.

const SIZE = 8400000;
const CHUNKS = 100;

const NOTES = [
  "- A refreshed look for the home screen.",
  "- Light and dark themes that follow your system.",
  "- Download progress and a choice of when to restart.",
].join("\n");

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function previewUpdate(scenario, currentVersion) {
  await pause(900);
  if (scenario === "current") return null;
  if (scenario === "error") throw new Error("The update server couldn’t be reached.");

  const [major, minor] = currentVersion.split(".");
  const version = `${major}.${Number(minor) + 1}.0`;

  return {
    version,
    currentVersion,
    body: NOTES,
    async download(notify) {
      notify({ event: "Started", data: { contentLength: SIZE } });
      for (let n = 0; n < CHUNKS; n += 1) {
        await pause(38 + 18 * Math.sin(n / 6));
        notify({ event: "Progress", data: { chunkLength: SIZE / CHUNKS } });
      }
      notify({ event: "Finished" });
      await pause(650);
    },
    async install() {
      await pause(2700);
    },
    async close() {},
  };
}

// What a release needs, made for the run: a test CA and server certificate (openssl), the
// signing keys (minisign), the application configurations, the installer archive, its
// signatures and the release manifests the update server hands out.
import path from "node:path";
import { mkdirSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import { run } from "./processes.mjs";

// A CA and a certificate for 127.0.0.1 signed by it; the bundle is the system's roots plus
// the test CA, for SSL_CERT_FILE.
export async function makeTestCa(dir) {
  mkdirSync(dir, { recursive: true });
  const file = (name) => path.join(dir, name);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  writeFileSync(
    file("ca.cnf"),
    "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ext\n[dn]\nCN = Ovalin E2E Test CA\n" +
      "[ext]\nbasicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n",
  );
  await run("openssl", ["req", "-x509", ...ec, "-keyout", file("ca.key"), "-config", file("ca.cnf"), "-days", "2", "-out", file("ca.pem")]);
  writeFileSync(
    file("server.cnf"),
    "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = 127.0.0.1\n" +
      "[ext]\nbasicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n" +
      "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\nsubjectAltName = IP:127.0.0.1, DNS:localhost\n",
  );
  await run("openssl", ["req", "-new", ...ec, "-keyout", file("server.key"), "-config", file("server.cnf"), "-out", file("server.csr")]);
  await run("openssl", [
    "x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"), "-set_serial", "2",
    "-days", "2", "-extfile", file("server.cnf"), "-extensions", "ext", "-out", file("server.pem"),
  ]);
  const roots = readFileSync("/etc/ssl/certs/ca-certificates.crt", "utf8");
  writeFileSync(file("bundle.pem"), `${roots}\n${readFileSync(file("ca.pem"), "utf8")}`);
  return { cert: file("server.pem"), key: file("server.key"), bundle: file("bundle.pem") };
}

// A minisign key pair without a password; `pubkey` is the configuration's form of the
// public key (the base64 of the whole .pub file).
export async function makeSigningKey(dir, name) {
  mkdirSync(dir, { recursive: true });
  const pub = path.join(dir, `${name}.pub`);
  const secret = path.join(dir, `${name}.key`);
  await run("minisign", ["-G", "-f", "-W", "-p", pub, "-s", secret]);
  return { secret, pubkey: Buffer.from(readFileSync(pub)).toString("base64") };
}

// The manifest's form of a signature: the base64 of the .minisig file made for `file` with
// the trusted comment `comment`.
export async function sign(file, key, comment, out) {
  await run("minisign", ["-S", "-s", key.secret, "-m", file, "-x", out, "-t", comment]);
  return Buffer.from(readFileSync(out)).toString("base64");
}

// The application configuration of one build: the product's own, with the page and icons
// found from the build folder, the version and the update settings of the run.
export function writeConfiguration({ sourceDir, configFile, version, endpoint, pubkey }) {
  const productConfigDir = path.join(sourceDir, "config");
  const config = JSON.parse(readFileSync(path.join(productConfigDir, "app.json"), "utf8"));
  const dir = path.dirname(configFile);
  const relocate = (relative) => path.relative(dir, path.resolve(productConfigDir, relative));
  config.version = version;
  config.build.frontendDist = relocate(config.build.frontendDist);
  config.bundle.icon = config.bundle.icon.map(relocate);
  config.plugins.updater = {
    endpoints: [endpoint],
    pubkey,
    requireSignedVersion: true,
    windows: { installMode: "quiet" },
  };
  mkdirSync(dir, { recursive: true });
  writeFileSync(configFile, `${JSON.stringify(config, null, 2)}\n`);
}

// The installer archive: the test installer as a top-level setup.exe beside the new build
// it puts in place. Stored without compression, so that its download takes some pieces.
export async function makeInstallerArchive({ dir, installerScript, newBuild, installDir, recordDir, out }) {
  mkdirSync(dir, { recursive: true });
  for (const value of [installDir, recordDir]) {
    if (value.includes("'")) throw new Error(`a path with a quote cannot go into the installer: ${value}`);
  }
  const script = readFileSync(installerScript, "utf8")
    .replace("@INSTALL_DIR@", installDir)
    .replace("@RECORD_DIR@", recordDir);
  writeFileSync(path.join(dir, "setup.exe"), script);
  chmodSync(path.join(dir, "setup.exe"), 0o755);
  // The release build carries no debug information.
  await run("strip", ["-o", path.join(dir, "ovalin-updater"), newBuild]);
  mkdirSync(path.dirname(out), { recursive: true });
  await run("zip", ["-0", "-X", "-q", out, "setup.exe", "ovalin-updater"], { cwd: dir });
  return out;
}

export function manifest({ version, notes, url, signature }) {
  return `${JSON.stringify(
    {
      version,
      notes,
      pub_date: "2025-06-02T09:30:00Z",
      platforms: {
        "windows-x86_64-nsis": { url, signature },
        // Another package of the same release; this build is the NSIS one and must not take it.
        "windows-x86_64-msi": { url: url.replace(/[^/]*$/, "Ovalin-Updater_x64_en-US.msi"), signature },
      },
    },
    null,
    2,
  )}\n`;
}

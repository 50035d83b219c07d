// The page's local storage as WebKit keeps it on disk: an SQLite database per origin under
// the application's data folder, table ItemTable, values as UTF-16 text.
import path from "node:path";
import { readdirSync } from "node:fs";
import { run } from "./processes.mjs";

function findDatabases(dir) {
  let found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found = found.concat(findDatabases(full));
    else if (/^localstorage\.sqlite3$|\.localstorage$/.test(entry.name)) found.push(full);
  }
  return found;
}

// The items of every local-storage database of the application, or null when there is none.
export async function readLocalStorage(dataHome, identifier) {
  let databases;
  try {
    databases = findDatabases(path.join(dataHome, identifier));
  } catch {
    return null;
  }
  if (databases.length === 0) return null;
  const items = {};
  for (const database of databases) {
    const { stdout } = await run("sqlite3", ["-separator", "\t", database, "SELECT key, hex(value) FROM ItemTable"]);
    for (const line of stdout.split("\n").filter(Boolean)) {
      const [key, hex] = line.split("\t");
      items[key] = Buffer.from(hex, "hex").toString("utf16le");
    }
  }
  return items;
}

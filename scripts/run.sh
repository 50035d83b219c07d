#!/usr/bin/env bash
# Installs what is needed, builds, and starts the application. Without a display it runs
# under Xvfb and saves a screenshot of the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
app=build/src/ovalin-updater
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$app" "$@"
fi
mkdir -p artifacts
shot="$PWD/artifacts/window.png"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" & pid=$!
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "Ovalin Updater" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 2
  import -window root "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$app" "$shot"
echo "No display: the application ran under Xvfb; a screenshot of its window was saved to $shot"

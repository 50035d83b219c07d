#!/usr/bin/env bash
# Installs what is needed, builds, and starts the application. Without a display it runs
# under Xvfb and saves a screenshot of the window once its page has painted.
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
  # The page paints some time after the window shows, later on a cold cache or a busy machine;
  # until then the picture holds two colours, the black of the root and the window background.
  # The painted page (text, icons, the ribbon) has thousands: wait for them, and for the count
  # to settle while the page fills in its last details.
  colours=0
  while :; do
    import -window root "$2"
    previous=$colours
    colours=$(identify -format %k "$2")
    ((colours > 1000 && colours == previous || SECONDS >= 30)) && break
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true
  if ((colours <= 1000)); then
    echo "The page had not painted within 30 s: the screenshot saved to $2 shows the window without it." >&2
    exit 1
  fi
' _ "$app" "$shot"
echo "No display: the application ran under Xvfb; a screenshot of its window was saved to $shot"

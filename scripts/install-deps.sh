#!/usr/bin/env bash
# Installs every build, run and test dependency. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsodium-dev libzip-dev libbrotli-dev libasio-dev libidn2-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth xdotool openbox x11-utils imagemagick tesseract-ocr tesseract-ocr-eng sqlite3 fonts-dejavu-core
  minisign openssl ca-certificates zip unzip curl nginx util-linux mount
  chromium nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The machine may ship its own node and npm; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  # The packages are wanted for their programs only: no service is started while they are
  # installed (nginx's would take port 80, and a failed start would fail the installation).
  policy=/usr/sbin/policy-rc.d
  own_policy=no
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=yes
  fi
  status=0
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" || status=$?
  [[ $own_policy == yes ]] && "${sudo_cmd[@]}" rm -f "$policy"
  ((status == 0)) || exit "$status"
fi

if [[ -f package.json ]]; then
  if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
fi

#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, page, end-to-end).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format.sh --check
scripts/build.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 900

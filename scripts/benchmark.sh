#!/usr/bin/env bash
# Installs what is needed, builds, and runs the download benchmark (see README, Performance).
# Arguments go to the benchmark: --size MiB (200), --runs N (5).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/tests/download/download-benchmark "$@"

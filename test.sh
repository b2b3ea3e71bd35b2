#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
preset="${QUILL_PRESET:-default}"
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"

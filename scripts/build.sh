#!/usr/bin/env bash
# Installs what is missing, then configures and builds the project in build/ (preset given as $1).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

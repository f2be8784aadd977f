#!/usr/bin/env bash
# Installs the dependencies, builds and runs the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/src/orbelline-live" "$@"

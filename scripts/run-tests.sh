#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test (unit and end-to-end on the test bench).
# The last line of the output is CTest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
# The bench fixtures stop the benches after the e2e tests; this trap covers an interrupted run.
trap 'bash "$root/scripts/testbench.sh" stop "$build/testbench" >/dev/null 2>&1 || true
      bash "$root/scripts/wayland-bench.sh" stop "$build/waylandbench" >/dev/null 2>&1 || true' EXIT
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"

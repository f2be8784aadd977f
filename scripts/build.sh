#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/). Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# Worktrees of this repository share compiled objects through ccache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELLINE_WERROR=$werror "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/). Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# Worktrees of this repository share compiled objects through ccache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# Debug builds put the working directory into every object's key unless told not to; clones and
# worktrees in other folders then miss the cache for every file.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
werror=OFF
[ -n "${CI:-}" ] && werror=ON
# The thread checks are on (src/core/ThreadCheck.h), also in build folders configured before they
# were; pass -DORBELLINE_THREAD_CHECKS=OFF to leave them out.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBELLINE_WERROR=$werror \
  -DORBELLINE_THREAD_CHECKS=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

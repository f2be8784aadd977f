#!/usr/bin/env bash
# The holes the floors' include roots cannot close by themselves (docs/architecture.md):
#  - a quoted include that climbs out of its folder ("../engine/Recording.h") finds a higher floor's
#    header through the file system instead of through the floor's include root;
#  - a module-prefixed Qt include (<QtWidgets/QWidget>) finds a module the floor does not link,
#    through the Qt include root every Qt module shares. Only src/ui/ links Qt Widgets, so only it
#    may name a Qt module in an include.
# Usage: floor_includes_check.sh SOURCE_DIR [SELF_TEST]. Prints every offending line and exits 1
# when there is one. With SELF_TEST, checks instead that a tree holding both holes is rejected.
set -euo pipefail

check() {
  local src=$1 found=0
  if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' "$src" --include='*.h' --include='*.cpp'; then
    echo "floor_includes_check: includes above climb out of their floor; include \"<floor>/<Name>.h\"" >&2
    found=1
  fi
  if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Qt[A-Za-z0-9]+/' "$src" \
      --include='*.h' --include='*.cpp' --exclude-dir=ui; then
    echo "floor_includes_check: module-prefixed Qt includes above bypass the floor's link; include <QClass>" >&2
    found=1
  fi
  return $found
}

src=${1:?usage: floor_includes_check.sh SOURCE_DIR [SELF_TEST]}
if [ "${2:-}" = SELF_TEST ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/sound" "$tree/app" "$tree/ui"
  printf '#include "../engine/Recording.h"\n' > "$tree/sound/A.cpp"
  printf '#include <QtWidgets/QWidget>\n' > "$tree/app/B.h"
  printf '#include <QtWidgets/QWidget>\n' > "$tree/ui/C.h"
  out=$(check "$tree" 2>&1) && { echo "the holes were not found" >&2; exit 1; }
  grep -q 'sound/A.cpp' <<<"$out" && grep -q 'app/B.h' <<<"$out" && ! grep -q 'ui/C.h' <<<"$out" \
    || { echo "wrong lines reported: $out" >&2; exit 1; }
  exit 0
fi
check "$src"

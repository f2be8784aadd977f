#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and checks what a desktop and a software centre
# read: the program, its desktop entry, its icon and its metainfo, each in its standard place and
# valid; then builds the Debian package and checks that it carries them with its dependencies.
#   install_check.sh BUILD_DIR [deb]
set -euo pipefail
build=$(cd "$1" && pwd); what=${2:-files}
app_id=org.orbelline.Live
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check_tree() {  # ROOT PREFIX: the files under ROOT/PREFIX
  local root=$1 prefix=$2
  local bin=$root$prefix/bin/orbelline-live
  local desktop=$root$prefix/share/applications/$app_id.desktop
  local icon=$root$prefix/share/icons/hicolor/scalable/apps/$app_id.svg
  local metainfo=$root$prefix/share/metainfo/$app_id.metainfo.xml
  for f in "$bin" "$desktop" "$icon" "$metainfo"; do [ -s "$f" ] || fail "missing $f"; done
  [ -x "$bin" ] || fail "$bin is not executable"
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
  appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
  grep -qx "Exec=orbelline-live" "$desktop" || fail "desktop entry does not start orbelline-live"
  grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry does not name the installed icon"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch the desktop entry"
  python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); sys.exit(0 if r.tag.endswith("svg") else 1)' "$icon" ||
    fail "icon is not an SVG document"
  # No file of the build tree or the developer tools lands in the prefix.
  local extra
  extra=$(cd "$root$prefix" && find . -type f | sort | grep -v -x -e "./bin/orbelline-live" \
    -e "./share/applications/$app_id.desktop" -e "./share/icons/hicolor/scalable/apps/$app_id.svg" \
    -e "./share/metainfo/$app_id.metainfo.xml" || true)
  [ -z "$extra" ] || fail "unexpected files installed: $extra"
}

case "$what" in
  files)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    check_tree "" "$work/prefix"
    version=$(grep -m1 '^CMAKE_PROJECT_VERSION:' "$build/CMakeCache.txt" | cut -d= -f2)
    out=$("$work/prefix/bin/orbelline-live" --version)
    [ "$out" = "orbelline-live $version" ] || fail "--version printed '$out'"
    ;;
  deb)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
    deb=$(ls "$work"/pkg/*.deb)
    dpkg-deb -x "$deb" "$work/root"
    check_tree "$work/root" /usr
    depends=$(dpkg-deb -f "$deb" Depends)
    # Every library the program links directly comes from a package that Depends names.
    needed=$(readelf -d "$work/root/usr/bin/orbelline-live" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "the packaged program names no libraries"
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    for soname in $needed libqt6svg6; do
      package=$soname
      if [ "$soname" != libqt6svg6 ]; then
        # The native architecture's copy: a multilib package (libc6-i386) may hold the same name.
        package=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | grep -v -- '-dev' | head -n1 | cut -d: -f1)
        [ -n "$package" ] || fail "no installed package holds $soname"
      fi
      tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep -Fxq -- "$package" ||
        fail "Depends lacks $package ($soname): $depends"
    done
    # Every declared package exists in Debian's archive as this machine sees it.
    for p in $(sed 's/([^)]*)//g; s/|/,/g; s/,/ /g' <<<"$depends"); do
      apt-cache show "$p" >/dev/null 2>&1 || fail "Depends names $p, which the archive does not have"
    done
    ;;
  *) fail "unknown check $what" ;;
esac
echo "ok: $what"

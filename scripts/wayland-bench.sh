#!/usr/bin/env bash
# The Wayland test bench: a headless sway session with PipeWire, WirePlumber and the desktop portal
# (xdg-desktop-portal with its wlroots backend), on a private session bus, run as an unprivileged
# user (sway refuses to run as root).
#
#   wayland-bench.sh start DIR        start everything; writes DIR/env (KEY=VALUE lines)
#   wayland-bench.sh stop DIR         stop everything the bench started, also what D-Bus or sway
#                                     started on their own; remove the runtime folder (safe twice)
#   wayland-bench.sh status DIR       exit 0 when the compositor and the portal answer
#   wayland-bench.sh run DIR CMD...   run CMD in the session, as the bench user, with its environment
#
# The monitor dialog of the portal is a file: DIR/chooser holds the output to share ("HEADLESS-1");
# an empty file answers the dialog as if the user had cancelled it.
# GlobalShortcuts comes from the test backend tests/fakes/fake-global-shortcuts.py (the wlroots
# backend has none); `start DIR --no-shortcuts` leaves it out, as on a desktop without one.
#
# Run as root, the session runs as the user nobody (uid/gid 65534) through setpriv; DIR is handed
# to that user. Every process of the session carries ORBELLINE_WAYLAND_BENCH_ID in its environment,
# which is how stop finds the ones it did not start itself. Nothing outside DIR and the runtime
# folder (/tmp/orbelline-wayland.*, short enough for socket paths) is touched.
set -euo pipefail

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || {
  echo "usage: $0 start|stop|status DIR [--no-shortcuts] | run DIR CMD..." >&2; exit 2; }
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

bench_uid=$(id -u); bench_gid=$(id -g)
if [ "$bench_uid" -eq 0 ]; then bench_uid=65534; bench_gid=65534; fi

# Runs its arguments as the bench user with exactly the bench environment (no DISPLAY).
as_bench() {
  local -a prefix=()
  if [ "$(id -u)" -eq 0 ]; then
    prefix=(setpriv --reuid="$bench_uid" --regid="$bench_gid" --clear-groups)
  fi
  local -a vars=()
  mapfile -t vars <"$dir/env"
  "${prefix[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "${vars[@]}" "$@"
}

# Pids of every process whose environment carries this bench's id.
bench_pids() {
  grep -lszx "ORBELLINE_WAYLAND_BENCH_ID=$1" /proc/[0-9]*/environ 2>/dev/null |
    sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' | grep -vx "$$" || true
}

stop_bench() {
  local id="" runtime=""
  [ -f "$dir/id" ] && id=$(cat "$dir/id")
  [ -f "$dir/runtime-path" ] && runtime=$(cat "$dir/runtime-path")
  if [ -n "$id" ]; then
    # Everything that carries the id, again each round, since a process can start (D-Bus
    # activation) while others are stopping; a process that is exiting no longer shows its
    # environment, so the ones already signalled are waited for by pid.
    local -a pids=() signalled=() alive=()
    local round p
    for round in $(seq 50); do
      mapfile -t pids < <(bench_pids "$id")
      alive=()
      for p in "${signalled[@]}"; do kill -0 "$p" 2>/dev/null && alive+=("$p"); done
      ((${#pids[@]} + ${#alive[@]})) || break
      signalled=("${alive[@]}" "${pids[@]}")
      if ((round < 30)); then kill -TERM "${signalled[@]}" 2>/dev/null || true
      else kill -KILL "${signalled[@]}" 2>/dev/null || true; fi
      sleep 0.1
    done
  fi
  case "$runtime" in /tmp/orbelline-wayland.*) rm -rf "$runtime" ;; esac
  rm -f "$dir/env" "$dir/id" "$dir/runtime-path"
}

wait_for() {  # wait_for TENTHS COMMAND...: retries COMMAND every 0.1 s
  local tries=$1; shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

fail() {
  echo "wayland bench: $1" >&2
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 20 "$2" >&2
  stop_bench
  exit 1
}

bus_has() {
  as_bench dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

start_bench() {
  local shortcuts=1
  [ "${1:-}" = "--no-shortcuts" ] && shortcuts=0
  stop_bench
  local id runtime
  id=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  runtime=$(mktemp -d /tmp/orbelline-wayland.XXXXXX)
  echo "$id" >"$dir/id"
  echo "$runtime" >"$dir/runtime-path"

  # The work-around for the portal's Start on a machine without a GPU, built once per source change.
  local shim_src="$here/wayland-bench/screencopy-shm-offer.c" shim="$dir/screencopy-shm-offer.so"
  if [ ! -f "$shim" ] || [ "$shim_src" -nt "$shim" ]; then
    gcc -shared -fPIC -O2 -Wall -o "$shim.tmp" "$shim_src" -ldl || fail "cannot build $shim"
    mv "$shim.tmp" "$shim"
  fi

  rm -rf "$dir/home" "$dir/portals" "$dir/logs"
  mkdir -p "$dir/home/.config/xdg-desktop-portal-wlr" "$dir/home/.local/share" \
    "$dir/home/.local/state" "$dir/home/.cache" "$dir/home/Desktop" "$dir/portals" "$dir/logs" \
    "$dir/out"
  chmod 700 "$runtime"
  # An empty chooser file cancels the dialog; keep what a test wrote unless told otherwise.
  echo HEADLESS-1 >"$dir/chooser"

  cat >"$dir/sway.conf" <<CONF
output HEADLESS-1 mode 1920x1080@60Hz
xwayland disable
default_border none
focus_follows_mouse no
CONF
  cat >"$dir/home/.config/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
max_fps=60
chooser_type=simple
chooser_cmd=cat $dir/chooser
CONF
  # The portal reads its backends from here instead of /usr/share (XDG_DESKTOP_PORTAL_DIR).
  cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$dir/portals/"
  if ((shortcuts)); then
    cat >"$dir/portals/orbelline-test-shortcuts.portal" <<CONF
[portal]
DBusName=org.freedesktop.impl.portal.desktop.orbellinetest
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;
UseIn=sway
CONF
  fi

  cat >"$dir/env" <<ENV
ORBELLINE_WAYLAND_BENCH_ID=$id
HOME=$dir/home
XDG_CONFIG_HOME=$dir/home/.config
XDG_DATA_HOME=$dir/home/.local/share
XDG_STATE_HOME=$dir/home/.local/state
XDG_CACHE_HOME=$dir/home/.cache
XDG_DESKTOP_DIR=$dir/home/Desktop
XDG_RUNTIME_DIR=$runtime
DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
XDG_CURRENT_DESKTOP=sway
XDG_SESSION_TYPE=wayland
XDG_DESKTOP_PORTAL_DIR=$dir/portals
WAYLAND_DISPLAY=wayland-1
SWAYSOCK=$runtime/sway.sock
WLR_BACKENDS=headless
WLR_RENDERER=pixman
WLR_LIBINPUT_NO_DEVICES=1
WLR_HEADLESS_OUTPUTS=1
QT_QPA_PLATFORM=wayland
ORBELLINE_WAYLAND_BENCH_DIR=$dir
ENV
  chown -R "$bench_uid:$bench_gid" "$dir" "$runtime"
  as_bench test -w "$dir/out" -a -x "$root" ||
    fail "the bench user (uid $bench_uid) cannot reach $dir or $root: every folder above them must be searchable by others (chmod o+x)"

  as_bench dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" \
    >"$dir/logs/dbus.log" 2>&1 &
  wait_for 50 test -S "$runtime/bus" || fail "the session bus did not start" "$dir/logs/dbus.log"
  wait_for 50 bus_has org.freedesktop.DBus || fail "the session bus does not answer" "$dir/logs/dbus.log"

  as_bench pipewire >"$dir/logs/pipewire.log" 2>&1 &
  wait_for 100 test -S "$runtime/pipewire-0" || fail "pipewire did not start" "$dir/logs/pipewire.log"
  as_bench wireplumber >"$dir/logs/wireplumber.log" 2>&1 &

  as_bench sway -c "$dir/sway.conf" >"$dir/logs/sway.log" 2>&1 &
  wait_for 100 as_bench swaymsg -t get_outputs || fail "sway did not start" "$dir/logs/sway.log"
  [ -S "$runtime/wayland-1" ] || fail "sway did not open wayland-1" "$dir/logs/sway.log"

  if ((shortcuts)); then
    as_bench /usr/bin/python3 "$root/tests/fakes/fake-global-shortcuts.py" \
      >"$dir/logs/shortcuts.log" 2>&1 &
    wait_for 100 bus_has org.freedesktop.impl.portal.desktop.orbellinetest ||
      fail "the test GlobalShortcuts backend did not start" "$dir/logs/shortcuts.log"
  fi

  as_bench env LD_PRELOAD="$shim" /usr/libexec/xdg-desktop-portal-wlr -l INFO \
    >"$dir/logs/portal-wlr.log" 2>&1 &
  wait_for 100 bus_has org.freedesktop.impl.portal.desktop.wlr ||
    fail "xdg-desktop-portal-wlr did not start" "$dir/logs/portal-wlr.log"
  as_bench /usr/libexec/xdg-desktop-portal >"$dir/logs/portal.log" 2>&1 &
  wait_for 100 bus_has org.freedesktop.portal.Desktop ||
    fail "xdg-desktop-portal did not start" "$dir/logs/portal.log"
  echo "wayland bench started: $runtime (user $bench_uid)"
}

status_bench() {
  [ -f "$dir/env" ] || return 1
  as_bench swaymsg -t get_outputs >/dev/null 2>&1 && bus_has org.freedesktop.portal.Desktop
}

case "$cmd" in
  start) start_bench "$@" ;;
  stop) stop_bench; echo "wayland bench stopped" ;;
  status) status_bench ;;
  run)
    [ -f "$dir/env" ] || { echo "wayland bench: not started in $dir" >&2; exit 1; }
    as_bench "$@" ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac

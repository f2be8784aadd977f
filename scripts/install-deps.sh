#!/usr/bin/env bash
# Installs every build, run and test dependency on Debian 12. Idempotent and non-interactive.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache git
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qcoro-qt6-dev libgl-dev
  # X11 capture and hot keys
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-damage0-dev
  libxcb-keysyms1-dev libxcb-xtest0-dev libx11-xcb-dev
  # the test session manager (tests/support/session: XSMP through libSM and libICE)
  libsm-dev libice-dev
  # camera
  libudev-dev libjpeg62-turbo-dev libturbojpeg0-dev
  # sound
  libpulse-dev
  # pixels and media
  libyuv-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  # orbelline-state watches the main loop through GLib (also pulled in by libpulse-dev)
  libglib2.0-dev
  # test bench
  xvfb x11-utils x11-xserver-utils xdotool pulseaudio pulseaudio-utils sox ffmpeg
  fonts-dejavu-core trayer procps dbus-daemon
  # a player that lists the work movie's titled sound tracks (tests/engine/SoundTrackTitles_e2e.sh)
  mpv
  # installing: checks of the desktop entry and the metainfo, Debian packages
  appstream desktop-file-utils dpkg-dev
  # screenshots of the window on the bench (import -window)
  imagemagick
  # Wayland: the screen through the desktop portal and PipeWire, and its headless test bench
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  sway qt6-wayland wtype dbus-bin util-linux python3-dbus python3-gi
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "installed: ${missing[*]}"
else
  echo "dependencies: all present"
fi

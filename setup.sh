#!/usr/bin/env bash
# Installs what building and running the tuner needs, from Debian 12's packages; with
# --tests, also what its tests need; with --bench, what the tests need and the players the
# benchmarks compare with. Installs only what is missing; uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libmpv-dev libgl1-mesa-dri xdg-utils
)
if [[ "${1:-}" == "--tests" || "${1:-}" == "--bench" ]]; then
  packages+=(
    xvfb xauth xdotool python3 python3-xlib python3-pil python3-fonttools
    pulseaudio pulseaudio-utils ffmpeg iproute2 util-linux procps
    desktop-file-utils appstream
    dbus python3-dbus python3-pyatspi at-spi2-core
    clang libclang-rt-14-dev
  )
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(mpv vlc-bin vlc-plugin-base dbus)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
(( ${#missing[@]} == 0 )) && exit 0

sudo=()
(( EUID == 0 )) || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what building and running the tuner needs, from the packages of Debian 12 or 13;
# with --tests, also what its tests need; with --bench, what the tests need and the players
# the benchmarks compare with; with --package, what making and checking its .deb needs.
# Installs only what is missing; uses sudo when not root.
set -euo pipefail

sudo=()
(( EUID == 0 )) || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-wayland
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libmpv-dev libseccomp-dev libwayland-dev xdg-utils
)
case "${1:-}" in
  "") ;;
  --tests | --bench | --package) ;;
  *) echo "usage: $0 [--tests | --bench | --package]" >&2; exit 2 ;;
esac
if [[ "${1:-}" == "--tests" || "${1:-}" == "--bench" ]]; then
  packages+=(
    xvfb xauth xdotool curl python3 python3-xlib python3-pil python3-fonttools
    # the hostile server's brotli-compressed answers, and its certificate
    python3-brotli openssl
    pulseaudio pulseaudio-utils ffmpeg iproute2 util-linux procps
    desktop-file-utils appstream
    dbus dbus-x11 python3-dbus python3-pyatspi at-spi2-core
    clang
    dpkg-dev file lintian
    # What every desktop has, and the soak's memory figure depends on: without Mesa's DRI
    # driver the tuner's memory grew by some 11 MB over the soak's 2,000 clicks.
    libgl1-mesa-dri
    # Debian 13's desktop as it ships, for the tests that run there too: a headless Wayland
    # compositor with a virtual keyboard and screen capture, and PipeWire's sound server
    sway grim wtype pipewire pipewire-pulse wireplumber
  )
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(mpv vlc-bin vlc-plugin-base)
fi
if [[ "${1:-}" == "--package" ]]; then
  packages+=(dpkg-dev file lintian)
fi

missing() {
  local package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || echo "$package"
  done
}

updated=
install() {
  (( $# )) || return 0
  [[ -n "$updated" ]] || "${sudo[@]}" apt-get update -qq
  updated=yes
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

mapfile -t needed < <(missing "${packages[@]}")
install "${needed[@]}"

# The sanitizers' and fuzzer's runtime belongs to the release's own clang (14 on Debian 12,
# 19 on Debian 13), named after its major version.
if [[ " ${packages[*]} " == *" clang "* ]]; then
  clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1)
  mapfile -t needed < <(missing "libclang-rt-${clang_major}-dev")
  install "${needed[@]}"
fi

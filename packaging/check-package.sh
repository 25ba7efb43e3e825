#!/usr/bin/env bash
# check-package.sh BUILD_DIR: makes the Debian package in BUILD_DIR (configured already, or
# configured here) and checks it as Debian's tools and a user would see it: one .deb with the
# expected name, lintian finding no error, the files in place, and dependencies on what the
# program loads at run time as well as on what it links. Needs dpkg-dev, file and lintian
# (./setup.sh --package).
set -euo pipefail

(( $# == 1 )) || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[[ -f "$build_dir/CMakeCache.txt" ]] || cmake -S "$source_dir" -B "$build_dir" -G Ninja
rm -f "$build_dir"/tavrello-radio_*.deb
cmake --build "$build_dir" --target package -j2

# The expected name, worked out here rather than read back from the build.
version=$(sed -n 's/^project(tavrello-radio VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
arch=$(dpkg --print-architecture)
expected="tavrello-radio_${version}-1${release:+~deb$release}_${arch}.deb"
shopt -s nullglob
debs=("$build_dir"/*.deb)
if (( ${#debs[@]} != 1 )) || [[ "$(basename "${debs[0]}")" != "$expected" ]]; then
  echo "FAIL: expected only $expected in $build_dir, found: ${debs[*]:-nothing}" >&2
  exit 1
fi
deb=${debs[0]}
echo "package: $deb"

lintian --fail-on error --info "$deb" || fail "lintian found errors"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/tavrello-radio \
            ./usr/libexec/tavrello-radio/tavrello-engine-host \
            ./usr/lib/tavrello-radio/tavrello-resolver.so \
            ./usr/share/applications/tavrello-radio.desktop \
            ./usr/share/metainfo/org.tavrello.radio.metainfo.xml \
            ./usr/share/doc/tavrello-radio/copyright \
            ./usr/share/doc/tavrello-radio/changelog.Debian.gz \
            ./usr/share/man/man1/tavrello-radio.1.gz; do
  grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done
if grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$'; then
  fail "files outside /usr: $(grep -v '^\./usr/' <<<"$contents" | grep -v '^\./$' | tr '\n' ' ')"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
binary=$unpacked/usr/bin/tavrello-radio
host=$unpacked/usr/libexec/tavrello-radio/tavrello-engine-host
module=$unpacked/usr/lib/tavrello-radio/tavrello-resolver.so
for program in "$binary" "$host" "$module"; do
  file -b "$program" | grep -q ', stripped' || fail "$program is not stripped: $(file -b "$program")"
done
[[ -z "$(find "$unpacked" -name '*probe*')" ]] || fail "the test builds' sandbox probe is in the package"

# The icon sits in the hicolor folder of its real size.
icons=("$unpacked"/usr/share/icons/hicolor/*/apps/tavrello-radio.png)
if (( ${#icons[@]} != 1 )); then
  fail "expected one icon, found ${#icons[@]}"
else
  folder=$(basename "$(dirname "$(dirname "${icons[0]}")")")
  size=$(file -b "${icons[0]}" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')
  [[ "$folder" == "$size" ]] || fail "the ${size:-unknown}-pixel icon is in the $folder folder"
fi

# Depends: what dpkg-shlibdeps found for the linked libraries (the host's seccomp library among
# them), and the packages holding what is loaded at run time: the media engine's library (its
# name is in the engine host, for dlopen) and Qt's X11 platform plugin.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == tavrello-radio ]] || fail "Package is $(field Package)"
[[ "$(field Version)" == "${version}-1${release:+~deb$release}" ]] || fail "Version is $(field Version)"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
# One package name per entry, alternatives and versions dropped.
depended=$(tr ',' '\n' <<<"$depends" | sed 's/[|(].*//; s/ //g')
owner() { dpkg-query -S "$1" | sed -n '1s/[:,].*//p'; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
mpv_soname=$(strings "$host" | grep -E '^libmpv\.so\.[0-9]+$' | sort -u) || true
[[ -n "$mpv_soname" && "$mpv_soname" != *$'\n'* ]] || fail "not one libmpv name in the engine host: $mpv_soname"
if strings "$binary" | grep -qE '^libmpv\.so'; then
  fail "the window's program names the media engine's library: only the host may load it"
fi
needed=(libc6 libqt6widgets6 libseccomp2)
[[ -n "$mpv_soname" ]] && needed+=("$(owner "/usr/lib/$multiarch/$mpv_soname")")
needed+=("$(owner "/usr/lib/$multiarch/qt6/plugins/platforms/libqxcb.so")")
for package in "${needed[@]}"; do
  grep -qxF "$package" <<<"$depended" || fail "Depends lacks $package"
done
duplicates=$(sort <<<"$depended" | uniq -d)
[[ -z "$duplicates" ]] || fail "Depends names twice: $duplicates"
# Recommends: Qt's Wayland platform plugin, so that a Wayland desktop runs the tuner natively.
recommends=$(field Recommends)
echo "Recommends: $recommends"
wayland_package=$(owner "/usr/lib/$multiarch/qt6/plugins/platforms/libqwayland-generic.so")
[[ -n "$wayland_package" && "$recommends" == "$wayland_package" ]] \
  || fail "Recommends is '$recommends', not Qt's Wayland platform plugin's package ($wayland_package)"

if (( failures )); then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $(basename "$deb")"

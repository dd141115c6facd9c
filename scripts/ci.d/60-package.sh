#!/usr/bin/env bash
# Packaging: installs into a temporary prefix and builds the host project of
# tests/package against it (find_package, then pkg-config); builds the .deb,
# installs, runs and removes it; builds the Windows zip from the cross build
# and compares its contents with the expected list.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base dpkg-dev file

started=$(date +%s)
jobs=$(nproc)
src=$PWD
build=build/pkg
deb_name=mx-qorn
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The one version, as the header sets it.
version=$(awk '/^#define MXQ_VERSION_(MAJOR|MINOR|PATCH) / {v = v (v == "" ? "" : ".") $3} END {print v}' \
  include/mx_qorn/mx_qorn.h)
major=${version%%.*}
echo "-- version $version"

# A package left by an earlier run would hide what this one installs.
if dpkg-query -W -f='${Status}' "$deb_name" 2>/dev/null | grep -q "install ok installed"; then
  dpkg -r "$deb_name" >/dev/null
fi

echo "-- build and install into a temporary prefix"
# Configured for /usr, as the .deb installs; the temporary install moves it.
cmake --preset pkg >/dev/null
cmake --build --preset pkg -j "$jobs"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name "libmx_qorn.so.$version" | sed 's|^\./||')")
plugin=$prefix/$libdir/libmx_qorn.so.$major

[ "$(readlink "$plugin")" = "libmx_qorn.so.$version" ] || fail "$plugin does not lead to libmx_qorn.so.$version"
readelf -d "$plugin" | grep -q "Library soname: \[libmx_qorn.so.$major\]" || fail "no SONAME libmx_qorn.so.$major"
[ "$(readelf -d "$plugin" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')" = '$ORIGIN' ] ||
  fail "the installed plug-in's run path is not \$ORIGIN"
[ -e "$prefix/$libdir/libZQ_Log.so" ] || fail "libZQ_Log.so is not beside the plug-in"
# Nothing installed may point back into the build or source tree.
if grep -rlF "$src" "$prefix"; then fail "installed files name $src"; fi

echo "-- find_package"
host_cmake=$work/host-cmake
cmake -S tests/package -B "$host_cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DHOST_REQUIRE="$major.0" >/dev/null
cmake --build "$host_cmake" >/dev/null
# The version file: the next major version must not be taken for this one.
if cmake -S tests/package -B "$work/host-next" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DHOST_REQUIRE="$((major + 1)).0" >"$work/next.txt" 2>&1; then
  fail "find_package(mx_qorn $((major + 1)).0) accepted $version"
fi

echo "-- pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion mx_qorn)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion mx_qorn)"
[ "$(pkg-config --variable=plugin mx_qorn)" = "$plugin" ] ||
  fail "pkg-config plugin=$(pkg-config --variable=plugin mx_qorn), not $plugin"
host_pc=$work/host-pc
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags mx_qorn) \
  -DHOST_PLUGIN="\"$(pkg-config --variable=plugin mx_qorn)\"" -DHOST_VERSION="\"$(pkg-config --modversion mx_qorn)\"" \
  tests/package/host.c -o "$host_pc" -ldl -lm
unset PKG_CONFIG_PATH

# Each host writes a second of 48 kHz stereo 16-bit PCM: 48000 sample frames,
# 192000 bytes. The plug-in's log lines prove libZQ_Log.so was found.
check_output() {
  local avi=$1 streams bytes
  streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels,nb_frames \
    -of compact=p=0:nk=1 "$avi") || fail "ffprobe cannot read $avi"
  [ "$streams" = "pcm_s16le|audio|48000|2|48000" ] || fail "$avi: streams '$streams'"
  bytes=$(ffprobe -v error -show_entries packet=size -of csv=p=0 "$avi" | awk '{s += $1} END {print s}')
  [ "$bytes" = 192000 ] || fail "$avi: $bytes bytes of audio, not 192000"
}
for host in "$host_cmake/host" "$host_pc"; do
  rm -f "$work/log.txt"
  env -u LD_LIBRARY_PATH ZQ_LOG_FILE="$work/log.txt" "$host" "$work/out.avi" || fail "$host failed"
  [ -s "$work/log.txt" ] || fail "$host: no log lines from the plug-in"
  check_output "$work/out.avi"
  echo "$(basename "$host"): $(ffprobe -v error -show_entries stream=codec_name,nb_frames -of csv=p=0 "$work/out.avi")"
done

# The installed mxmux finds the installed plug-in, not the build's.
"$prefix/bin/mxmux" --version | grep -qx "mxmux $version" || fail "mxmux --version"
LD_DEBUG=files "$prefix/bin/mxmux" formats >"$work/formats.txt" 2>"$work/ld.txt" || fail "mxmux formats"
loaded=$(sed -n 's/.*calling init: \(.*libmx_qorn[^ ]*\).*/\1/p' "$work/ld.txt" | head -n 1)
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$plugin")" ] ||
  fail "the installed mxmux loaded '$loaded', not $plugin"

echo "-- .deb"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/${deb_name}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libc6 libstdc++6 libavformat; do
  grep -q "$need" <<<"$depends" || fail "Depends lacks $need: $depends"
done
echo "Depends: $depends"
dpkg -i "$deb" >/dev/null
dpkg -L "$deb_name" >"$work/owned.txt"
[ "$(/usr/bin/mxmux --version)" = "mxmux $version" ] || fail "installed mxmux --version: $(/usr/bin/mxmux --version)"
/usr/bin/mxmux formats >"$work/formats-deb.txt" || fail "installed mxmux formats"
grep -q "'AVI '" "$work/formats-deb.txt" || fail "installed mxmux formats lists no 'AVI '"
[ -e "$(pkg-config --variable=plugin mx_qorn)" ] || fail "the system's pkg-config does not find the plug-in"
dpkg -r "$deb_name" >/dev/null
# Every file gone; a directory may stay only when another package owns it.
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
  fail "left after dpkg -r: $path"
done <"$work/owned.txt"
echo "$(grep -c '' "$work/owned.txt") paths installed and removed"

echo "-- Windows zip"
# From the Windows step's cross build when it is there, else a build of our own.
win=build/windows
if [ ! -f "$win/CPackConfig.cmake" ]; then
  install_deps g++-mingw-w64-x86-64-posix
  win=build/pkg-windows
  cmake --preset pkg-windows >/dev/null
  cmake --build --preset pkg-windows -j "$jobs"
fi
(cd "$win" && cpack -G ZIP >/dev/null)
top=mx_qorn-$version-win64
zip=$win/$top.zip
[ -f "$zip" ] || fail "no $zip"
{
  echo "$top/bin/ZQ_Log.dll"
  echo "$top/bin/mx_qorn.dll"
  echo "$top/bin/mxmux.exe"
  echo "$top/include/mx_qorn/mx_qorn.h"
  echo "$top/share/doc/mx_qorn/README.md"
  for doc in docs/*.md; do echo "$top/share/doc/mx_qorn/$(basename "$doc")"; done
} | LC_ALL=C sort >"$work/zip-expected.txt"
cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort >"$work/zip-actual.txt"
diff -u "$work/zip-expected.txt" "$work/zip-actual.txt" || fail "the zip's contents differ from the expected list"
mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "$src/$zip")
cmp "$work/zip/$top/bin/mx_qorn.dll" "$win/mx_qorn.dll" || fail "the zip's mx_qorn.dll is not the build's"
cmp "$work/zip/$top/bin/mxmux.exe" "$win/mxmux.exe" || fail "the zip's mxmux.exe is not the build's"
cmp "$work/zip/$top/include/mx_qorn/mx_qorn.h" include/mx_qorn/mx_qorn.h || fail "the zip's header is not the tree's"
if command -v x86_64-w64-mingw32-objdump >/dev/null; then
  # Whole output first: grep -q would cut the pipe.
  headers=$(x86_64-w64-mingw32-objdump -p "$win/mx_qorn.dll")
  minor=${version#*.}
  minor=${minor%%.*}
  grep -Eq "^MajorImageVersion\s+$major$" <<<"$headers" && grep -Eq "^MinorImageVersion\s+$minor$" <<<"$headers" ||
    fail "mx_qorn.dll does not carry image version $major.$minor"
fi
echo "$zip: $(grep -c '' "$work/zip-actual.txt") files as expected"
echo "-- package step: $(($(date +%s) - started)) s"

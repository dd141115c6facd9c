#!/usr/bin/env bash
# The Windows plug-in: cross-builds mx_qorn.dll and ZQ_Log.dll, checks their
# export and import tables, runs the unit tests under Wine, and runs the
# scenario host on Linux and under Wine: the outputs, their hashes and the
# log lines must be the same byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base g++-mingw-w64-x86-64-posix wine64 wine

started=$(date +%s)
jobs=$(nproc)
objdump=x86_64-w64-mingw32-objdump
win=build/windows
lin=build/linux-scenarios

# Wine, headless, in a fresh prefix. The prefix is exported before the build:
# GoogleTest's discovery runs the test executable at build time. A persistent
# server stops Wine's helpers from holding our pipes open.
work=$(mktemp -d)
# winegstreamer is not needed and is known to break a prefix's first start.
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml,winegstreamer=" WINEPREFIX="$work/wine"
# The ANSI code page Wine derives from the locale widens fourccs in log lines;
# the Linux side widens as Windows-1252 does.
export LC_ALL=C.UTF-8
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (exit $?)" >&2' ERR
# A prefix's first start fails now and then on a loaded machine ("could not
# load kernel32.dll", exit 53): start again in a fresh prefix, and show why
# when it never starts.
wine_ready=0
for attempt in 1 2 3; do
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  wineserver -p
  if wineboot --init </dev/null >"$work/wineboot.log" 2>&1; then
    wine_ready=1
    break
  fi
  echo "wineboot failed (attempt $attempt):"
  tail -20 "$work/wineboot.log"
  sleep 2
done
[ "$wine_ready" = 1 ] || { echo "FAILED: Wine does not start on this machine" >&2; exit 1; }

echo "-- cross-build"
rm -rf "$win" "$lin"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --preset linux-scenarios >/dev/null
cmake --build --preset linux-scenarios -j "$jobs"

fail() { echo "FAILED: $*" >&2; exit 1; }

echo "-- export and import tables"
# objdump -p: the names after "[Ordinal/Name Pointer] Table", the DLLs after
# "DLL Name:", and per DLL its entries: "<hint/name rva> <hint> <name>", or
# "8000000000000002 000000002 <none>" for an import by ordinal.
exported_names() {
  "$objdump" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}'
}
imported_dlls() { "$objdump" -p "$1" | awk '/DLL Name:/ {print $3}'; }
imports_from() {
  "$objdump" -p "$1" | awk -v dll="$2" '
    /DLL Name:/ {on = (tolower($3) == tolower(dll)); next}
    on && NF == 0 {on = 0}
    on && $1 ~ /^[0-9a-f]+$/ {print ($1 ~ /^8000000000000/ ? "ordinal " ($2 + 0) : "name " $3)}'
}
system_dll='^(kernel32|msvcrt|ucrtbase|ntdll|advapi32|user32|shell32|api-ms-win-[a-z0-9-]+)\.dll$'
check_dlls() {
  local file=$1 allowed=$2 dll
  for dll in $(imported_dlls "$file"); do
    echo "${dll,,}" | grep -Eq "$system_dll|$allowed" || fail "$file depends on $dll"
  done
}

plugin=$win/mx_qorn.dll
[ "$(exported_names "$plugin" | sort | tr '\n' ' ')" = "GetFileFormats GetFileMultiStreamFormats " ] ||
  fail "mx_qorn.dll exports: $(exported_names "$plugin" | tr '\n' ' ')"
[ "$(imports_from "$plugin" ZQ_Log.dll | sort | tr '\n' ' ')" = "ordinal 1 ordinal 2 " ] ||
  fail "mx_qorn.dll imports from ZQ_Log.dll: $(imports_from "$plugin" ZQ_Log.dll | tr '\n' ' ')"
check_dlls "$plugin" '^zq_log\.dll$'
# The log library: both names, at ordinals 1 and 2 (the bracket is the
# ordinal less the base). Whole output first: grep -q would cut the pipe.
log_table=$("$objdump" -p "$win/ZQ_Log.dll")
grep -q 'Ordinal Base 1$' <<<"$log_table" || fail "ZQ_Log.dll: ordinals do not start at 1"
grep -Eq '^\s*\[\s*0\] LogMessage$' <<<"$log_table" || fail "ZQ_Log.dll: LogMessage is not ordinal 1"
grep -Eq '^\s*\[\s*1\] LogFormat$' <<<"$log_table" || fail "ZQ_Log.dll: LogFormat is not ordinal 2"
check_dlls "$win/ZQ_Log.dll" '^$'
for exe in "$win"/mx_tests.exe "$win"/mx_scenarios.exe "$win"/mxmux.exe; do
  [ -e "$exe" ] && check_dlls "$exe" '^$'
done
echo "mx_qorn.dll: exports $(exported_names "$plugin" | tr '\n' ' ')| ZQ_Log.dll by ordinals 1, 2 | DLLs: $(imported_dlls "$plugin" | tr '\n' ' ')"

echo "-- unit tests under Wine"
ctest --preset windows -j "$jobs"

echo "-- scenarios: Linux, then Windows under Wine"
mkdir -p "$work/linux" "$work/windows"
ZQ_LOG_FILE="$work/linux.log" "$lin/scenarios/mx_scenarios" "$lin/libmx_qorn.so" "$work/linux" --keep-large >"$work/linux.txt" ||
  { cat "$work/linux.txt"; fail "scenarios on Linux"; }
ZQ_LOG_FILE="$work/windows.log" /usr/bin/wine "$win/mx_scenarios.exe" "$win/mx_qorn.dll" \
  "$(winepath -w "$work/windows")" --keep-large >"$work/windows.crlf" </dev/null ||
  { cat "$work/windows.crlf"; fail "scenarios under Wine"; }
tr -d '\r' <"$work/windows.crlf" >"$work/windows.txt"

diff -u "$work/linux.txt" "$work/windows.txt" || fail "the scenario reports differ"
diff -u "$work/linux.log" "$work/windows.log" || fail "the log lines differ"
diff -r "$work/linux" "$work/windows" || fail "the scenario outputs differ"
# The large file really went past 4 GiB, in several segments, on both.
awk '$1 == "past-4gib" && $3 > 4294967296 && $5 ~ /AVIX,AVIX,AVIX/ {found = 1} END {exit !found}' \
  "$work/windows.txt" || fail "no file past 4 GiB with several AVIX segments"
echo "$(grep -c '' "$work/windows.txt") report lines, $(grep -c '' "$work/windows.log") log lines," \
  "$(find "$work/windows" -type f | wc -l) files: the same on both systems"
echo "-- the AVIFile reader (AVI 1.0): the first RIFF of a file of several"
# It reads RIFF "AVI " and its idx1 only: every frame of the first segment
# reads, through the API a Windows host's preview uses.
x86_64-w64-mingw32-gcc-posix -O1 -Wall -Werror -o "$work/avifile_read.exe" tests/readers/avifile_read.c -lavifil32
big=$work/windows/past-4gib.avi
first=$("$lin/mxmux" inspect "$big" | awk '/^segment 0:/ {on = 1; next} /^segment/ {on = 0} on && $1 == "00dc:" {print $2}')
[ -n "$first" ] && [ "$first" -gt 0 ] || fail "no video frames in the first segment of $big"
said=$(/usr/bin/wine "$work/avifile_read.exe" "$(winepath -w "$big")" "$first" </dev/null 2>&1 | tr -d '\r') ||
  fail "AVIFile: $said"
grep -q "frames read $first\$" <<<"$said" || fail "AVIFile read other than the first segment's $first frames: $said"
echo "AVIFile: $said (the first segment's frames)"
rm -f "$work/linux/past-4gib.avi" "$big"
echo "-- mxmux.exe: repair, inspect and check as on Linux"
# Files both plug-ins wrote (the same bytes, compared above), cut where a
# crash cuts them: inside the headers' patch-up, at half, near the end.
# mxmux.exe repairs them in place and into new files byte for byte as the
# Linux mxmux does, and prints the same lines (line ends aside).
lmx=$PWD/$lin/mxmux
wmx=$PWD/$win/mxmux.exe
hold=$PWD/$win/mx_hold_open.exe
schemas=$PWD/docs/schema
cuts=$work/cuts
mkdir "$cuts"
picked=0
for origin in linux windows; do
  for avi in $(find "$work/$origin" -name '*.avi' -size +64k -size -32M | LC_ALL=C sort | head -n 2); do
    size=$(stat -c %s "$avi")
    for at in $((size / 3)) $((size / 2 + 5)) $((size - 4096)); do
      name=$origin-$(basename "$avi" .avi)-$at
      head -c "$at" "$avi" >"$cuts/$name.avi"
      picked=$((picked + 1))
    done
  done
done
[ "$picked" -ge 6 ] || fail "only $picked cuts from the scenario outputs"
wine_mxmux() { /usr/bin/wine "$wmx" "$@" </dev/null | tr -d '\r'; }
(
  cd "$cuts"
  all=(*.avi)
  for cut in "${all[@]}"; do
    n=${cut%.avi}
    ls=0 ws=0
    "$lmx" inspect "$cut" --check >"$n.lin.txt" || ls=$?
    wine_mxmux inspect "$cut" --check >"$n.win.txt" || ws=$?
    [ "$ls" = "$ws" ] || fail "$cut: inspect --check exits $ls on Linux, $ws under Wine"
    diff -u "$n.lin.txt" "$n.win.txt" || fail "$cut: inspect --check prints other lines under Wine"
    # The same document as JSON, byte for byte.
    ls=0 ws=0
    "$lmx" inspect "$cut" --check --json >"$n.lin.json" || ls=$?
    wine_mxmux inspect "$cut" --check --json >"$n.win.json" || ws=$?
    [ "$ls" = "$ws" ] || fail "$cut: inspect --check --json exits $ls on Linux, $ws under Wine"
    cmp "$n.lin.json" "$n.win.json" || fail "$cut: inspect --check --json prints another document under Wine"
    "$lmx" repair "$cut" -o "$n.out.avi" | sed "s/$n.out.avi/OUT/" >"$n.lin-repair.txt" || fail "$cut: Linux repair"
    wine_mxmux repair "$cut" -o "$n.wout.avi" | sed "s/$n.wout.avi/OUT/" >"$n.win-repair.txt" || fail "$cut: repair -o under Wine"
    cmp "$n.out.avi" "$n.wout.avi" || fail "$cut: mxmux.exe repair -o wrote other bytes than Linux"
    diff -u "$n.lin-repair.txt" "$n.win-repair.txt" || fail "$cut: repair prints other lines under Wine"
    cp "$cut" "$n.inplace.avi"
    wine_mxmux repair "$n.inplace.avi" >/dev/null || fail "$cut: repair in place under Wine"
    cmp "$n.out.avi" "$n.inplace.avi" || fail "$cut: mxmux.exe repair in place wrote other bytes than Linux"
  done
  # The documents are valid, and repair's is the Linux one.
  /usr/bin/python3 -m jsonschema "$schemas/inspect.schema.json" $(printf -- '-i %s ' *.win.json) ||
    fail "mxmux.exe inspect --check --json: a document that does not validate"
  "$lmx" repair "${all[0]}" -o lin-json.avi --json | sed 's/lin-json.avi/OUT/' >lin-repair.json
  wine_mxmux repair "${all[0]}" -o win-json.avi --json | sed 's/win-json.avi/OUT/' >win-repair.json
  /usr/bin/python3 -m jsonschema "$schemas/repair.schema.json" -i win-repair.json ||
    fail "mxmux.exe repair --json: a document that does not validate"
  cmp lin-repair.json win-repair.json || fail "mxmux.exe repair --json prints another document than Linux"
  # -o onto an existing file: refused without -y, as on Linux.
  first=${all[0]%.avi}.out.avi
  status=0
  said=$(/usr/bin/wine "$wmx" repair "${all[1]}" -o "$first" 2>&1 </dev/null | tr -d '\r') || status=$?
  [ "$status" = 1 ] && [ "$said" = "mxmux: $first exists already; give -y to replace it" ] ||
    fail "repair -o onto an existing file under Wine: exit $status, said '$said'"
  # A file the Windows writer still holds (its lock) is refused.
  mkfifo hold.in
  /usr/bin/wine "$hold" "${all[0]}" held.avi <hold.in >hold.out 2>&1 &
  holder=$!
  exec 8>hold.in
  for _ in $(seq 100); do grep -q held hold.out 2>/dev/null && break; sleep 0.1; done
  grep -q held hold.out || fail "mx_hold_open did not hold the file: $(cat hold.out)"
  status=0
  said=$(/usr/bin/wine "$wmx" repair held.avi 2>&1 </dev/null | tr -d '\r') || status=$?
  exec 8>&-
  wait "$holder" || true
  [ "$status" = 1 ] && [ "$said" = "mxmux: cannot repair held.avi: a writer still has it open (the file is locked); nothing was written" ] ||
    fail "repair of a held file under Wine: exit $status, said '$said'"
  # A name Windows does not take is refused before any work (a device's
  # name too, which the system would open as the device); a path past
  # MAX_PATH, with letters beyond ASCII, is written and read back.
  while IFS='|' read -r name why; do
    status=0
    said=$(/usr/bin/wine "$wmx" repair "${all[0]}" -o "$name" -y 2>&1 </dev/null | tr -d '\r') || status=$?
    [ "$status" = 1 ] && [ "$said" = "mxmux: cannot create $name: $why" ] ||
      fail "repair -o $name -y under Wine: exit $status, said '$said'"
  done <<'NAMES'
a?b.avi|Windows does not allow '?' in names
conin$.avi|Windows keeps that name for a device
COM¹.avi|Windows keeps that name for a device
nul.tar.gz|Windows keeps that name for a device
NAMES
  deep=$(printf 'd%.0s' $(seq 120))/$(printf 'e%.0s' $(seq 120))/$(printf 'f%.0s' $(seq 120))
  mkdir -p "$deep"
  wine_mxmux repair "${all[0]}" -o "$deep/ünï-long.avi" >/dev/null || fail "repair -o into a path past MAX_PATH"
  cmp "$deep/ünï-long.avi" "${all[0]%.avi}.out.avi" || fail "repair -o into a path past MAX_PATH wrote other bytes"
  wine_mxmux inspect "$deep/ünï-long.avi" --check >/dev/null || fail "inspect --check of a path past MAX_PATH"
  # Converting is not in this build: one sentence, exit 2.
  status=0
  said=$(/usr/bin/wine "$wmx" in.mkv -o x.avi 2>&1 </dev/null | tr -d '\r') || status=$?
  [ "$status" = 2 ] && [[ $said == "mxmux: this build cannot convert media files: it was built without libav"* ]] ||
    fail "converting with mxmux.exe: exit $status, said '$said'"
)
echo "$picked cuts: mxmux.exe repairs, inspects and checks them as the Linux mxmux does; a held file is refused"
echo "-- Windows step: $(($(date +%s) - started)) s"

#!/usr/bin/env bash
# What comes from outside while mxmux writes, and after: signals the caller
# ignores, signals at the worst moments, a size limit, a disk that does not
# take the flush, a reader of the standard output that is gone, a name the
# folder cannot take. One table: each row runs mxmux once (a few with
# faults preloaded from fault_shim.so) and names the exit status and the
# sentence on standard error (a glob; * stands for a temporary file's
# letters). Every row also checks that the earlier out.avi is as it was, or
# that the new one is complete, and what temporary file is left. The
# --split rows cut in.mkv into three parts under 1 MiB.
# usage: mxmux_signals.sh MXMUX WORKDIR FAULT_SHIM.so
set -euo pipefail
MXMUX=$1 WORK=$2 SHIM=$3
export LC_ALL=C
# GCC's AddressSanitizer runtime is a shared library that wants to come
# first; the shim only wraps fsync and rename.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
fail() {
  echo "FAIL [$row]: $*" >&2
  exit 1
}
row=setup
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=f=440:r=48000 -t 4 \
  -c:v mpeg4 -q:v 2 -c:a libmp3lame -b:a 128k in.mkv
"$MXMUX" in.mkv -o ref.avi -q
size=$(stat -c %s ref.avi)
head -c $((size / 2)) ref.avi >cut.avi
# Where the split output's part 2 starts: the input's time of its first
# frame (the audio starts at 0, where the time is counted from).
"$MXMUX" in.mkv -o split.avi --split 1M -q
[ -e split-3.avi ] && [ ! -e split-4.avi ] || fail "--split 1M does not make three parts"
frames=$(ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 split.avi)
part2=$(ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 in.mkv | sort -n |
  awk -v n="$frames" 'NR == n + 1 { printf "%.3f s", $1 }')
hash() { sha256sum <"$1"; }
temps() { find . -maxdepth 1 -name '.*.part' -printf '%f\n'; }
# A command, not a function: in the background it is then the process signalled.
shimmed=(env LD_PRELOAD="$SHIM" MX_SHIM_MARK="$WORK/mark")
# Starts mxmux in the background with the environment given, waits until the
# shim says it is where the row wants it, and sends the signals.
signalled() {
  local signals=$1
  shift
  rm -f mark child.pid
  "$@" >/dev/null 2>err.txt &
  pid=$!
  for _ in $(seq 300); do [ -e mark ] && break; sleep 0.05; done
  [ -e mark ] || fail "mxmux never got to the fault"
  # mxmux itself, when a wrapper started it (child.pid).
  local target=$pid
  [ ! -s child.pid ] || target=$(cat child.pid)
  for s in $signals; do kill -s "$s" "$target"; done
  status=0
  wait "$pid" || status=$?
}

# Each row: prepares, runs (setting status and err.txt), and leaves "kept"
# (the temporary file it expects: none, or one) and "out" (as before, or
# complete).
run_row() {
  rm -f err.txt out.avi out-*.avi new.avi ./.*.part
  head -c 4096 /dev/urandom >out.avi
  before=$(hash out.avi)
  status=0
  case "$row" in
    "flush fails")
      MX_SHIM_FSYNC_FAIL=1 "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q 2>err.txt || status=$? ;;
    "flush fails in repair -o")
      MX_SHIM_FSYNC_FAIL=1 "${shimmed[@]}" "$MXMUX" repair cut.avi -o out.avi -y >/dev/null 2>err.txt || status=$? ;;
    "size limit (ulimit -f)")
      (ulimit -f 256 && exec "$MXMUX" in.mkv -o out.avi -y -q) 2>err.txt || status=$? ;;
    "SIGHUP ignored (nohup)")
      MX_SHIM_FSYNC_SLEEP=1 signalled HUP "${shimmed[@]}" sh -c 'trap "" HUP; exec "$@"' _ "$MXMUX" in.mkv -o out.avi -y -q ;;
    "SIGINT ignored (a script's background job)")
      # A non-interactive shell starts background jobs with SIGINT ignored.
      MX_SHIM_FSYNC_SLEEP=1 signalled INT "${shimmed[@]}" bash -c '"$@" & echo $! >child.pid; wait $!' _ \
        "$MXMUX" in.mkv -o out.avi -y -q ;;
    "SIGTERM between the rename and the exit")
      MX_SHIM_RENAME_SLEEP=5 signalled TERM "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q ;;
    "SIGTERM after part 1's rename")
      MX_SHIM_RENAME_SLEEP=5 signalled TERM "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q --split 1M ;;
    "SIGHUP while part 2 is flushed")
      MX_SHIM_FSYNC_SLEEP=5 MX_SHIM_SKIP=2 signalled HUP "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q --split 1M ;;
    "SIGINT while part 2 is flushed")
      MX_SHIM_FSYNC_SLEEP=5 MX_SHIM_SKIP=2 signalled INT "${shimmed[@]}" python3 -c \
        'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
        "$MXMUX" in.mkv -o out.avi -y -q --split 1M ;;
    "SIGTERM after the last part's rename")
      MX_SHIM_RENAME_SLEEP=5 MX_SHIM_SKIP=2 signalled TERM "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q --split 1M ;;
    "SIGTERM while the finished file is flushed")
      MX_SHIM_FSYNC_SLEEP=5 signalled TERM "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q ;;
    "two SIGTERMs at once")
      MX_SHIM_FSYNC_SLEEP=5 signalled "TERM TERM" "${shimmed[@]}" "$MXMUX" in.mkv -o out.avi -y -q ;;
    "SIGINT during repair -o")
      # As from a terminal: a background job of this script starts with SIGINT ignored.
      MX_SHIM_FSYNC_SLEEP=5 signalled INT "${shimmed[@]}" python3 -c \
        'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
        "$MXMUX" repair cut.avi -o out.avi -y ;;
    "SIGTERM during repair -o")
      MX_SHIM_FSYNC_SLEEP=5 signalled TERM "${shimmed[@]}" "$MXMUX" repair cut.avi -o out.avi -y ;;
    "standard output's reader gone")
      # head -c 0 has gone before mxmux writes its summary.
      set +o pipefail
      "$MXMUX" in.mkv -o out.avi -y 2>err.txt | head -c 0
      status=${PIPESTATUS[0]}
      set -o pipefail ;;
    "name over 255 bytes")
      "$MXMUX" in.mkv -o "$(printf 'n%.0s' $(seq 300)).avi" 2>err.txt || status=$? ;;
    "name over 255 bytes, repair -o")
      "$MXMUX" repair cut.avi -o "$(printf 'n%.0s' $(seq 300)).avi" 2>err.txt || status=$? ;;
    "a name not UTF-8")
      "$MXMUX" in.mkv -o "$bad" 2>err.txt || status=$? ;;
    "a name not UTF-8, repair -o")
      "$MXMUX" repair cut.avi -o "$bad" 2>err.txt || status=$? ;;
    "parts' names over 255 bytes")
      "$MXMUX" in.mkv -o "$fits" --split 1M 2>err.txt || status=$? ;;
    *) fail "no such row" ;;
  esac
}

long="$(printf 'n%.0s' $(seq 300)).avi"
# A name that fits, but not with a part's number after it.
fits="$(printf 'n%.0s' $(seq 251)).avi"
bad=$'\xff.avi'
part='.out.avi.??????.part'
part2nd='.out-2.avi.??????.part'
n=0
while IFS='|' read -r row want_status want_kept want_out want; do
  [ -n "$row" ] || continue
  run_row
  err=$(cat err.txt)
  [ "$status" = "$want_status" ] || fail "exit status $status, expected $want_status ($err)"
  # shellcheck disable=SC2053
  [[ $err == $want ]] || fail "said '$err', expected '$want'"
  kept=$(temps)
  case "$want_kept" in
    none) [ -z "$kept" ] || fail "left $kept" ;;
    one) [ "$(echo "$kept" | wc -l)" = 1 ] && [ -n "$kept" ] || fail "kept '$kept'" ;;
  esac
  [ "$want_kept" != one ] || [[ $err == *"$kept"* ]] || [[ $err != *".part"* ]] || fail "names another file than $kept"
  case "$want_out" in
    before) [ "$(hash out.avi)" = "$before" ] || fail "out.avi changed" ;;
    complete) "$MXMUX" inspect out.avi --check >/dev/null || fail "out.avi is not complete" ;;
  esac
  for name in "$long" "$fits" "${fits%.avi}-2.avi" "$bad" $'\uFFFD.avi'; do
    [ ! -e "$name" ] || fail "$name was created"
  done
  n=$((n + 1))
done <<TABLE
flush fails|1|one|before|mxmux: cannot finish out.avi: flushing it to the disk failed: Input/output error; the file is kept as $part
flush fails in repair -o|1|none|before|mxmux: repairing cut.avi failed: writing the new file failed: flushing it to the disk failed: Input/output error
size limit (ulimit -f)|1|one|before|mxmux: cannot finish out.avi: File too large; the unfinished file is kept as $part (mxmux repair $part -o out.avi completes it)
SIGHUP ignored (nohup)|0|none|complete|
SIGINT ignored (a script's background job)|0|none|complete|
SIGTERM between the rename and the exit|143|none|complete|mxmux: interrupted; out.avi was complete and in place already
SIGTERM after part 1's rename|143|none|complete|mxmux: interrupted; out.avi is complete, with the output up to $part2
SIGHUP while part 2 is flushed|129|one|complete|mxmux: interrupted; the unfinished file is kept as $part2nd (mxmux repair $part2nd -o out-2.avi completes it); out.avi is complete, with the output up to $part2
SIGINT while part 2 is flushed|130|one|complete|mxmux: interrupted; the unfinished file is kept as $part2nd (mxmux repair $part2nd -o out-2.avi completes it); out.avi is complete, with the output up to $part2
SIGTERM after the last part's rename|143|none|complete|mxmux: interrupted; out.avi, out-2.avi and out-3.avi were complete and in place already
SIGTERM while the finished file is flushed|143|one|before|mxmux: interrupted; the unfinished file is kept as $part (mxmux repair $part -o out.avi completes it)
two SIGTERMs at once|143|one|before|mxmux: interrupted; the unfinished file is kept as $part (mxmux repair $part -o out.avi completes it)
SIGINT during repair -o|130|none|before|mxmux: interrupted; nothing was written to out.avi
SIGTERM during repair -o|143|none|before|mxmux: interrupted; nothing was written to out.avi
standard output's reader gone|0|none|complete|
name over 255 bytes|1|none|before|mxmux: cannot create $long: the name is too long (304 bytes; the folder takes names of up to 255)
name over 255 bytes, repair -o|1|none|before|mxmux: cannot create $long: the name is too long (304 bytes; the folder takes names of up to 255)
a name not UTF-8|1|none|before|mxmux: cannot create $bad: the name is not valid UTF-8
a name not UTF-8, repair -o|1|none|before|mxmux: cannot create $bad: the name is not valid UTF-8
parts' names over 255 bytes|1|none|before|mxmux: cannot create the parts of $fits: for part 9999, ${fits%.avi}-9999.avi, the name is too long (260 bytes; the folder takes names of up to 255); give a shorter name, or --split none for one file
TABLE
echo "$n rows as expected"

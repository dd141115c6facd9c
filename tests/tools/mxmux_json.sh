#!/usr/bin/env bash
# What mxmux tells programs: the mux's --json document for a table of runs
# (each validated against docs/schema/mux.schema.json, its figures held
# against the same run's summary sentence), and --progress lines: read live
# from a transcode, to a FIFO, and to a file by the output's rules.
# usage: mxmux_json.sh MXMUX WORKDIR
set -euo pipefail
MXMUX=$(realpath "$1") WORK=$2
HERE=$(cd "$(dirname "$0")" && pwd)
SCHEMA=$HERE/../../docs/schema
# Debian's python3: jsonschema is its package.
check() { /usr/bin/python3 "$HERE/mxmux_json.py" "$@"; }
export LC_ALL=C
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK"
row=setup
fail() {
  echo "FAIL [$row]: $*" >&2
  exit 1
}
ff() { ffmpeg -nostdin -v error -y "$@"; }
# A second audio stream, which the file leaves out ("not written").
ff -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=f=440:r=48000 -f lavfi -i sine=f=880:r=48000 -t 4 \
  -map 0 -map 1 -map 2 -c:v mpeg4 -q:v 2 -c:a libmp3lame -b:a 128k in.mkv
head -c $(($(stat -c %s in.mkv) / 2)) in.mkv >cut.mkv
# Long enough that a transcode takes a few seconds.
ff -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=440:r=48000 -t 10 -c:v mpeg4 -q:v 4 -c:a libmp3lame long.mkv

# name | exit status | result | mxmux's arguments (-o NAME.avi is added)
# Rows that write compare with the sentence of the same run without --json.
while IFS='|' read -r row status result args; do
  row=$(echo $row) status=$(echo $status) result=$(echo $result)
  [ -n "$row" ] || continue
  # shellcheck disable=SC2086
  set -- $args
  if [ "$result" = done ] || [ "$result" = damaged ]; then
    rc=0
    "$MXMUX" "$@" -o "text-$row.avi" >"$row.txt" 2>/dev/null || rc=$?
    [ "$rc" = "$status" ] || fail "without --json: exit status $rc"
    rm -f text-"$row"*.avi
  fi
  rc=0
  "$MXMUX" "$@" -o "$row.avi" --json >"$row.json" 2>"$row.err" || rc=$?
  [ "$rc" = "$status" ] || fail "exit status $rc, not $status: $(cat "$row.err")"
  if [ "$result" = done ] || [ "$result" = damaged ]; then
    check mux "$SCHEMA/mux.schema.json" "$row.json" "$status" "$result" "$row.txt" || fail "$row.json"
  else
    check mux "$SCHEMA/mux.schema.json" "$row.json" "$status" "$result" || fail "$row.json"
  fi
  # Standard error keeps its sentence.
  [ "$status" = 0 ] || [ -s "$row.err" ] || fail "no sentence on standard error"
done <<'ROWS'
avi      | 0 | done    | in.mkv
gavi     | 0 | done    | in.mkv --format GAVI
divx     | 0 | done    | in.mkv --format DIVX
split    | 0 | done    | in.mkv --split 1M
salvaged | 1 | damaged | cut.mkv
usage    | 2 | usage   | in.mkv --progress -
unknown  | 2 | usage   | in.mkv --bogus
ROWS
row=split
[ "$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["parts"])' <split.json)" -ge 2 ] || fail "one part"
row=avi
grep -q '"code": "one-stream-a-kind"' avi.json || fail "the second audio stream is not said not written"

# Refused: an output that exists without -y is left as it was, and nothing written.
row=refused
cp avi.avi keep.avi
rc=0
"$MXMUX" in.mkv -o keep.avi --json >keep.json 2>/dev/null || rc=$?
[ "$rc" = 1 ] && cmp -s avi.avi keep.avi || fail "exit status $rc, or keep.avi changed"
check mux "$SCHEMA/mux.schema.json" keep.json 1 failed || fail keep.json
grep -q '"files": \[\]' keep.json || fail "files written said"

# --progress - of a transcode, read as it runs.
row=live
check live "$SCHEMA/progress.schema.json" 0 -- "$MXMUX" long.mkv -o live.avi --video-codec h264 --threads 2 --progress - ||
  fail "progress lines"

# A cut input's lines end short, with its exit status.
row=short
rc=0
"$MXMUX" cut.mkv -o short.avi --progress short.prog 2>/dev/null >/dev/null || rc=$?
[ "$rc" = 1 ] || fail "exit status $rc"
check lines "$SCHEMA/progress.schema.json" short.prog 1 short || fail short.prog

# Through a pipe an MPEG-TS has neither duration nor size: no fraction.
row=pipe
ff -i in.mkv -map 0:0 -map 0:1 -c copy -f mpegts in.ts
"$MXMUX" - -o pipe.avi --progress pipe.prog -q <in.ts || fail "exit status $?"
check lines "$SCHEMA/progress.schema.json" pipe.prog 0 || fail pipe.prog
! grep -q '"fraction":[0-9]' pipe.prog || fail "a fraction of what is not known"

# --progress FILE follows the output's rules; a FIFO is written as it is.
row=exists
: >old.prog
rc=0
"$MXMUX" in.mkv -o exists.avi --progress old.prog 2>exists.err >/dev/null || rc=$?
[ "$rc" = 1 ] && [ ! -s old.prog ] && [ ! -e exists.avi ] || fail "exit status $rc, or old.prog written, or exists.avi"
grep -q "old.prog exists already" exists.err || fail "$(cat exists.err)"
row=replaced
"$MXMUX" in.mkv -o replaced.avi --progress old.prog -y -q || fail "exit status $?"
check lines "$SCHEMA/progress.schema.json" old.prog 0 || fail old.prog
row=input
rc=0
"$MXMUX" in.mkv -o input.avi --progress in.mkv -y 2>input.err >/dev/null || rc=$?
[ "$rc" = 1 ] && grep -q "in.mkv is the input file itself" input.err || fail "exit status $rc: $(cat input.err)"
row=fifo
mkfifo fifo
cat fifo >fifo.txt &
reader=$!
"$MXMUX" in.mkv -o fifo.avi --progress fifo -q || fail "exit status $?"
wait "$reader"
[ -p fifo ] || fail "the FIFO was replaced"
check lines "$SCHEMA/progress.schema.json" fifo.txt 0 || fail fifo.txt
echo "mxmux json: all rows pass"

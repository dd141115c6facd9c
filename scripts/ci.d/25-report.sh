#!/usr/bin/env bash
# mxmux inspect --report read by a real browser (headless Chromium, driven
# through its DevTools protocol by tests/tools/report_browser.mjs): the page
# of a file that fails home-theater loads without a request, a script or a
# console message, its screenshot is not blank, it prints, and its plots
# carry the figures of inspect --check --profile.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/deps.sh
install_deps base chromium nodejs

cmake --preset test >/dev/null
cmake --build --preset test --target mxmux -j "${JOBS:-6}"
mxmux=build/test/mxmux
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# MPEG-4 Part 2 at a near-lossless quantiser: far above home-theater's rate
# and buffer, copied into DIVX as it is.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=f=440:r=44100 -t 4 \
  -c:v mpeg4 -q:v 1 -g 12 -c:a libmp3lame -b:a 128k "$work/hi.mkv"
"$mxmux" "$work/hi.mkv" -o "$work/hi.avi" --format DIVX --profile none --video-codec copy -q
if text=$("$mxmux" inspect "$work/hi.avi" --check --profile home-theater); then fail "the sample passes home-theater"; fi
summary=$(echo "$text" | grep '^profile home-theater: ')
peak=$(echo "$summary" | sed -n 's/.* \([0-9.]*\) kbit in the fullest second.*/\1/p')
lowest=$(echo "$summary" | sed -n 's/.*VBV buffer at least \([0-9]* of [0-9]*\) bits.*/\1/p')
underflow=$(echo "$text" | sed -n 's/.*VBV buffer underflow at \(frame [0-9]* ([0-9.]* s)\).*/\1/p')
[ -n "$peak" ] && [ -n "$lowest" ] && [ -n "$underflow" ] || fail "figures missing from: $text"

# And one under the profile's rate control, whose buffer never runs dry.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -t 4 -c:v mpeg4 -vtag DIVX -b:v 3000k \
  -maxrate 4854k -bufsize 3145728 -bf 0 "$work/rc.avi"
text=$("$mxmux" inspect "$work/rc.avi" --check --profile home-theater) || fail "the rate-controlled sample fails: $text"
kept=$(echo "$text" | sed -n 's/.*VBV buffer at least \([0-9]* of [0-9]*\) bits.*/\1/p')
[ -n "$kept" ] && [ "${kept%% *}" != 0 ] || fail "no lowest level above 0 in: $text"
"$mxmux" inspect "$work/rc.avi" --report "$work/rc.html" >/dev/null
node --experimental-websocket tests/tools/report_browser.mjs "$work/rc.html" "$work/rc.png" >"$work/rc.json"

"$mxmux" inspect "$work/hi.avi" --profile home-theater --report "$work/page.html" >"$work/text"
[ "$(cat "$work/text")" = "$("$mxmux" inspect "$work/hi.avi")" ] || fail "--report changed inspect's text"
node --experimental-websocket tests/tools/report_browser.mjs "$work/page.html" "$work/shot.png" >"$work/browser.json"

python3 - "$work/browser.json" "$peak" "$lowest" "$underflow" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
peak, lowest, underflow = sys.argv[2:]
def want(ok, what):
    if not ok:
        sys.exit(f"FAIL: {what}: {json.dumps(r)[:2000]}")
    print(f"ok: {what}")
want(not r["requests"], "no requests beyond the page")
want(not r["console"] and not r["exceptions"] and not r["log"], "no console messages, exceptions or log errors")
want(r["scripts"] == 0, "no script")
want(set(r["svgs"]) >= {"layout", "rates", "buffer", "keyframes", "interleave", "findings"}, "every plot is there")
want(f"fullest second: {peak} kbit" in r["svgs"]["rates"], f"the rate plot names the fullest second, {peak} kbit")
want(f"VBV buffer at least {lowest} bits" in r["svgs"]["buffer"], f"the buffer plot names the lowest level, {lowest}")
want(f"first underflow: {underflow}" in r["svgs"]["buffer"], f"the buffer plot marks the first underflow, {underflow}")
want(f"underflow at {underflow}" in r["svgs"]["findings"], "the finding stands on the time axis")
want(r["pdfBytes"] > 20000, "it prints")
PY
python3 - "$work/rc.json" "$kept" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if f"VBV buffer at least {sys.argv[2]} bits" not in r["svgs"].get("buffer", "") or "underflow" in r["svgs"]["buffer"]:
    sys.exit(f"FAIL: the passing file's buffer plot lacks its lowest level {sys.argv[2]}: {r['svgs']}")
print(f"ok: the passing file's buffer plot (home-theater, the default for MPEG-4 Part 2) names its lowest level, {sys.argv[2]}")
PY

# Not blank: a fair share of the screenshot is drawn, in more than a few shades.
ffmpeg -nostdin -v error -i "$work/shot.png" -f rawvideo -pix_fmt gray - >"$work/shot.gray"
python3 - "$work/shot.gray" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
drawn = sum(1 for b in data if b < 200) / len(data)
shades = len(set(data))
if drawn < 0.02 or shades < 16:
    sys.exit(f"FAIL: the screenshot looks blank ({drawn:.3f} drawn, {shades} shades)")
print(f"ok: the screenshot is drawn ({drawn:.3f} of it, {shades} shades)")
PY
# Ten minutes of 25 fps: the plots go a second a point, and the page stays small.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=f=440:r=44100 -t 600 \
  -c:v mpeg4 -q:v 10 -g 250 -c:a libmp3lame -b:a 64k "$work/long.mkv"
"$mxmux" "$work/long.mkv" -o "$work/long.avi" --format DIVX --profile none --video-codec copy -q
"$mxmux" inspect "$work/long.avi" --report "$work/long.html" >/dev/null
bytes=$(stat -c %s "$work/long.html")
[ "$bytes" -lt 200000 ] || fail "the page of 15000 frames has $bytes bytes"
echo "ok: the page of 15000 frames has $bytes bytes"
echo "report page: ok"

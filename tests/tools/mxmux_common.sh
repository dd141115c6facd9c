# What the mxmux test scripts share; sourced with CASE set to the case's name.
export LC_ALL=C

fail() {
  echo "FAIL [$CASE]: $*" >&2
  exit 1
}

ff() { ffmpeg -nostdin -v error -y "$@"; }

probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1"; }
# sound FILE PYTHON: runs PYTHON over FILE's first audio stream, decoded to
# mono 16-bit samples in array a, with its sample rate and the seconds from
# the video's start (the file's without video) to the first sample.
sound() {
  local shift
  shift=$(ffprobe -v error -show_entries format=start_time -of default=nw=1:nk=1 "$1")
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -f s16le - |
    python3 -c '
import sys, array
a = array.array("h", sys.stdin.buffer.read())
rate, shift = float(sys.argv[1]), float(sys.argv[2])
'"$2" \
      "$(probe "$1" a:0 sample_rate)" "$(awk -v f="$shift" -v v="$(probe "$1" v:0 start_time)" 'BEGIN { print f - v }')"
}
# beeps FILE: when each beep begins, in seconds from the video's start (from the file's start without video).
beeps() {
  sound "$1" '
quiet = int(rate * 0.05)
last = -quiet
for n, x in enumerate(a):
    if abs(x) > 1000:
        if n - last >= quiet: print("%.6f" % (n / rate + shift))
        last = n'
}

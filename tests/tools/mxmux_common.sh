# What the mxmux test scripts share; sourced with CASE set to the case's name.
export LC_ALL=C

fail() {
  echo "FAIL [$CASE]: $*" >&2
  exit 1
}

ff() { ffmpeg -nostdin -v error -y "$@"; }

# Installs the Debian packages a step needs, only those that are missing.
# Usage: . scripts/deps.sh; install_deps base [more package names...]
install_deps() {
  local wanted=()
  for name in "$@"; do
    case "$name" in
      base) wanted+=(cmake ninja-build g++ pkg-config libgtest-dev ffmpeg libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev binutils nlohmann-json3-dev python3-jsonschema) ;;
      *) wanted+=("$name") ;;
    esac
  done
  local missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

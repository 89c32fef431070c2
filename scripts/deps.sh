# Installs what the project needs on a Debian 12 machine, only what is missing.
# Sourced by scripts/run, scripts/test and scripts/bench.
orvane_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  fonts-wqy-microhei
  xvfb xauth x11-apps imagemagick
  python3-pymodbus python3-serial python3-serial-asyncio mbpoll socat
)

orvane_install_deps() {
  local missing=() p extra=("$@")
  for p in "${orvane_packages[@]}" "${extra[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

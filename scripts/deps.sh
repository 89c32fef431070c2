# Installs what the project needs on a Debian 12 machine, only what is missing.
# Sourced by scripts/run, scripts/test, scripts/bench and scripts/windows.sh.
orvane_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev qt6-translations-l10n
  qt6-l10n-tools qt6-tools-dev
  fonts-wqy-microhei
  xvfb xauth x11-apps imagemagick
  python3-pymodbus python3-serial python3-serial-asyncio mbpoll socat libmodbus-dev
  strace
  dpkg-dev file librsvg2-bin qt6-qpa-plugins lintian desktop-file-utils appstream xdotool
)

orvane_install_deps() {
  orvane_install_packages "${orvane_packages[@]}" "$@"
}

# Installs the packages named, only those missing.
orvane_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

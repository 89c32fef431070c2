#!/usr/bin/env bash
# The package as a technician gets it: installed with apt-get, the installed tool started from
# its desktop entry's command under Xvfb as an unprivileged user (nobody) with a fresh home,
# on the simulated module; port COM4 picked and "保存设置" clicked; the settings found in
# that user's ~/.config/orvane/comm.set and opened again by a second start; the package
# removed again, also when a step fails. Leaves the machine as it found it.
#   install_test.sh DEB_PATH_FILE VERSION APP_ID ARTIFACTS_DIR
# The window is driven with xdotool through the X server, as a user's mouse and keyboard
# would: the controls sit at fixed places given in twips, here at 96 dpi (QT_FONT_DPI).
set -euo pipefail
deb_path_file=$1 version=$2 id=$3 artifacts=$4
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ -s "$deb_path_file" ] || skip "no package was made (package_build did not run or failed)"
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in apt-get dpkg-query setpriv flock Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
id nobody >/dev/null 2>&1 || skip "there is no user nobody to run the tool as"

# One installing test at a time on this machine, whichever work tree it runs in.
exec 9>/run/lock/orvane-package-test.lock
flock -w 600 9 || fail "another package test has held its lock for 10 minutes"
installed_status() { dpkg-query -W -f='${db:Status-Abbrev}' orvane-tool 2>/dev/null || true; }
case "$(installed_status)" in
  ''|un*|pn*) ;;
  *) skip "orvane-tool is installed already ($(installed_status)): the test would replace it and then remove it" ;;
esac

work=$(mktemp -d)
chmod 755 "$work"
home="$work/home"    # the user's fresh home
line="$work/line"    # the simulated module's link, in a folder the user may write
runtime="$work/runtime"
install -d -o nobody -g "$(id -gn nobody)" -m 755 "$home" "$line"
install -d -o nobody -g "$(id -gn nobody)" -m 700 "$runtime"
# apt fetches a local package as its own user, which must be able to read it.
deb="$work/$(basename "$(cat "$deb_path_file")")"
install -m 644 "$(cat "$deb_path_file")" "$deb"

apt=(apt-get -o DPkg::Lock::Timeout=300 -y -q)
display=
tool= sim= xvfb=
removing=0
pulled_in=()
cleanup() {
  local rc=$? p
  if [ "$rc" -ne 0 ] && [ -n "$display" ] && command -v import >/dev/null; then
    mkdir -p "$artifacts"
    import -display "$display" -window root "$artifacts/install_test.png" 2>/dev/null \
      && echo "the screen at the failure: $artifacts/install_test.png" >&2
  fi
  for p in $tool $sim $xvfb; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  if [ "$removing" -eq 1 ] && [ -n "$(installed_status | grep -v '^[up]n')" ]; then
    echo "removing the package again" >&2
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove --purge orvane-tool "${pulled_in[@]}" >&2 || rc=1
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A command as nobody in the fresh home, with nothing of this environment: "${user_env[@]}"
# VAR=VALUE... "${as_nobody[@]}" COMMAND. Each program execs the next, so that $! is the
# command's own process.
user_env=(env -i "HOME=$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "XDG_RUNTIME_DIR=$runtime")
as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
# Waits until a condition holds, at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

echo "== apt-get install $(basename "$deb")"
# What apt would bring in besides, to be removed with the package.
mapfile -t pulled_in < <("${apt[@]}" install -s "$deb" | awk '/^Inst / && $2 != "orvane-tool" {print $2}')
[ ${#pulled_in[@]} -eq 0 ] || echo "apt also installs: ${pulled_in[*]}"
removing=1
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$deb" 9>&-
[ "$(installed_status)" = "ii " ] || fail "dpkg does not list orvane-tool as installed: '$(installed_status)'"
mapfile -t owned < <(dpkg -L orvane-tool)

[ "$(/usr/bin/orvane-tool --version)" = "orvane-tool $version" ] || fail "orvane-tool --version: $(/usr/bin/orvane-tool --version)"
[ "$(/usr/bin/orvane-sim --version)" = "orvane-sim $version" ] || fail "orvane-sim --version: $(/usr/bin/orvane-sim --version)"
settings="$home/.config/orvane/comm.set"
"${user_env[@]}" "${as_nobody[@]}" /usr/bin/orvane-tool --help | grep -qxF "Settings file in use: $settings" \
  || fail "the installed tool's --help does not name $settings"

# The menu's command, as the desktop entry gives it.
entry="/usr/share/applications/$id.desktop"
read -r -a command < <(sed -n 's/^Exec=//p' "$entry") || true
[ "${command[0]:-}" = orvane-tool ] || fail "the desktop entry's command is '${command[*]:-}'"

echo "== the tool as nobody under Xvfb"
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 9>&- &
xvfb=$!
read_display() { local n; read -r n <"$work/display" && [[ "$n" =~ ^[0-9]+$ ]] && display=":$n"; }
wait_for 20 read_display || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=$display

# The module at 9600 bit/s: the rate the tool saves when none was picked from the list. It
# runs as the same user, who may then open its pseudo-terminal.
"${user_env[@]}" "${as_nobody[@]}" /usr/bin/orvane-sim --link "$line/module" --baud 9600 --verbose \
  >"$work/sim.out" 2>"$work/sim.log" 9>&- &
sim=$!
wait_for 10 test -L "$line/module" || fail "the simulated module did not start: $(cat "$work/sim.log")"

start_tool() {
  "${user_env[@]}" "DISPLAY=$display" QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 "${as_nobody[@]}" "${command[@]}" \
    --port "COM4=$line/module" "$@" >>"$work/tool.log" 2>&1 9>&- &
  tool=$!
}
stop_tool() {
  kill -TERM "$tool"
  local rc=0
  wait "$tool" || rc=$?
  tool=
  [ "$rc" -eq 0 ] || fail "the tool ended with exit code $rc on SIGTERM: $(cat "$work/tool.log")"
}
window_shown() {
  kill -0 "$tool" 2>/dev/null || fail "the tool ended at start: $(cat "$work/tool.log")"
  wid=$(xdotool search --onlyvisible --name '^Orvane MODBUS' 2>/dev/null | head -n 1)
  [ -n "$wid" ]
}

start_tool
wait_for 30 window_shown || fail "no window within 30 s"
[ ! -e "$settings" ] || fail "$settings is there before the save"
# "串口号" (Combo1, twips 720,240 size 1095x300): a click into its field, then four steps
# down its list from no entry to COM4, as the arrow keys pick entries; then "保存设置"
# (cmdCom, twips 4560,220 size 1095x375), at its middle.
xdotool mousemove --window "$wid" 60 26 click 1 key Down Down Down Down
xdotool mousemove --window "$wid" 340 27 click 1
message_box() {
  xdotool search --onlyvisible --name '^系统(提示|信息)$' getwindowname %@ 2>/dev/null | head -n 1
}
wait_for 20 eval '[ -n "$(message_box)" ]' || fail "no message after the click on 保存设置"
box=$(message_box)
[ "$box" = 系统提示 ] || fail "the save reports failure (title $box): $(cat "$work/tool.log")"
[ -f "$settings" ] || fail "no $settings after the save"
[ "$(od -An -c "$settings" | tr -s ' ')" = " 4 , 9 6 0 0 \r \n" ] || fail "$settings holds: $(od -An -c "$settings")"
[ "$(stat -c %U "$settings")" = nobody ] || fail "$settings belongs to $(stat -c %U "$settings")"
[ "$(stat -c %a "$(dirname "$settings")")" = 700 ] || fail "the folder is open to others: $(stat -c %a "$(dirname "$settings")")"
echo "saved: $settings"
# SIGTERM ends the tool as closing its window does, the message box still open.
stop_tool

# A second start reads the settings back: it opens COM4 at 9600 bit/s by itself, so the
# module answers its polls.
answers() { grep -c ' tx ' "$work/sim.log" || true; }
before=$(answers)
start_tool --poll
wait_for 30 eval '[ "$(answers)" -gt "$before" ]' || fail "the second start read nothing: $(tail -n 5 "$work/sim.log")"
echo "the second start polls the module on COM4 at 9600 bit/s"
stop_tool

echo "== apt-get remove --purge orvane-tool"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove --purge orvane-tool "${pulled_in[@]}"
removing=0
case "$(installed_status)" in ''|un*|pn*) ;; *) fail "orvane-tool is still listed: $(installed_status)" ;; esac
for f in "${owned[@]}"; do
  [ -d "$f" ] || ! [ -e "$f" ] || fail "$f is left after the removal"
done
echo "installed, used and removed cleanly"

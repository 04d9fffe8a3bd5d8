#!/usr/bin/env bash
# The main job: builds the library (both back-ends) and runs a till session that a
# person can watch: the buyer's display is drawn in the terminal as it changes.
#
#   scripts/demo.sh [--backend component|direct|both] [--commands cd5220|escpos|both]
#                   [--speed F] [--script FILE]
#
# component: the display-driver component (the test double DrvDspl.dll, registered by
#            the library itself with the system's regsvr32 on first start).
# direct:    the library's own serial driver on COM7, a pseudo-terminal whose far end
#            is decoded by the display emulator; --commands names the display's
#            command set (CustDisplayCommandSet): cd5220 (the default), escpos (the
#            ESC/POS customer-display set, "Epson mode"), or both, one session each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
backend=both
commands=cd5220
speed=1
script=""
while [ $# -gt 0 ]; do
  case "$1" in
    --backend) backend=$2; shift 2 ;;
    --commands) commands=$2; shift 2 ;;
    --speed) speed=$2; shift 2 ;;
    --script) script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/build.sh" >/dev/null
build=${CD_BUILD_DIR:-$root/build}
source "$root/scripts/env.sh"
work=$(mktemp -d /tmp/cd-demo.XXXXXX)
socat_pid=""
cleanup() {
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  cd_wine_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
echo "Starting Wine (a fresh prefix takes a few seconds)..."
cd_wine_init

# A session folder: the host program, the library, and the component next to them.
session_dir() {  # $1 name, $2 library dll
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "$build/host/tool/CdHost.exe" "$2" "$dir/"
  cp "$build/doubles/DrvDspl/DrvDspl.dll" "$dir/"
  echo "$dir"
}

run_component() {
  echo
  echo "=== Back-end: the display-driver component ==="
  local dir
  dir=$(session_dir component "$build/library/CustomerDisplay.dll")
  rm -f "$WINEPREFIX/drive_c/windows/cnf.ini"
  (cd "$dir" && wine CdHost.exe --speed "$speed" --display component \
      "${script:-$root/host/tool/sessions/component.cds}" 2>/dev/null)
}

run_direct() {  # $1 the command set: CD5220 or ESCPOS
  local set=$1
  local dll="$build/library/direct/CustomerDisplay.dll"
  if [ ! -f "$dll" ]; then
    echo "(no direct build of the library: skipped)"
    return 0
  fi
  echo
  echo "=== Back-end: the library's own serial driver on COM7 (a pseudo-terminal), command set $set ==="
  local dir
  dir=$(session_dir "direct-$set" "$dll")
  socat pty,raw,echo=0,link="$work/A" pty,raw,echo=0,link="$work/B" 2>/dev/null &
  socat_pid=$!
  for _ in $(seq 50); do [ -e "$work/A" ] && [ -e "$work/B" ] && break; sleep 0.1; done
  ln -sfn "$work/A" "$WINEPREFIX/dosdevices/com7"
  # The set is in cnf.ini before CdHost starts: its emulator reads the line as such a
  # display does.
  printf '[Port]\r\nCustDisplayCommandSet=%s\r\n' "$set" > "$WINEPREFIX/drive_c/windows/cnf.ini"
  {
    echo "set CustDisplayPortNum 7"
    echo "set CustDisplayEnabled 1"
    cat "${script:-$root/host/tool/sessions/direct.cds}"
  } > "$dir/session.cds"
  (cd "$dir" && wine CdHost.exe --speed "$speed" --display "Z:${work//\//\\}\\B" session.cds 2>/dev/null)
  kill "$socat_pid" 2>/dev/null || true
  socat_pid=""
}

run_direct_sets() {
  case "$commands" in
    cd5220) run_direct CD5220 ;;
    escpos) run_direct ESCPOS ;;
    both) run_direct CD5220; run_direct ESCPOS ;;
    *) echo "unknown command set $commands" >&2; exit 2 ;;
  esac
}

case "$backend" in
  component) run_component ;;
  direct) run_direct_sets ;;
  both) run_component; run_direct_sets ;;
  *) echo "unknown back-end $backend" >&2; exit 2 ;;
esac
echo
echo "Session finished."

#!/usr/bin/env bash
# The main job: builds the library (both back-ends) and runs a till session that a
# person can watch: the buyer's display is drawn in the terminal as it changes.
#
#   scripts/demo.sh [--backend component|direct|screen|both] [--commands cd5220|escpos|both]
#                   [--speed F] [--script FILE] [--screenshot PNG]
#
# component: the display-driver component (the test double DrvDspl.dll, registered by
#            the library itself with the system's regsvr32 on first start).
# direct:    the library's own serial driver on COM7, a pseudo-terminal whose far end
#            is decoded by the display emulator; --commands names the display's
#            command set (CustDisplayCommandSet): cd5220 (the default), escpos (the
#            ESC/POS customer-display set, "Epson mode"), or both, one session each.
# screen:    the direct build drawing on the customer's screen (CustDisplayCommandSet
#            SCREEN): a window of 800 x 200 in the corner of a virtual display of
#            1024 x 768 (xvfb-run, unless DISPLAY is set); the terminal shows what the
#            window shows, read back from its pixels. --screenshot takes a picture of
#            the window during the sale (ImageMagick's import) into PNG.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
backend=both
commands=cd5220
speed=1
script=""
screenshot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --backend) backend=$2; shift 2 ;;
    --commands) commands=$2; shift 2 ;;
    --speed) speed=$2; shift 2 ;;
    --script) script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --screenshot) screenshot=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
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

# The window's place on the virtual display: CustDisplayWindowWidth x Height in the
# lower right corner of the only monitor.
screen_w=800
screen_h=200
run_screen() {
  local dll="$build/library/direct/CustomerDisplay.dll"
  if [ ! -f "$dll" ]; then
    echo "(no direct build of the library: skipped)"
    return 0
  fi
  echo
  echo "=== Back-end: the library's own drawing on the customer's screen (a window, under Xvfb) ==="
  local dir
  dir=$(session_dir screen "$dll")
  printf '[Port]\r\nCustDisplayCommandSet=SCREEN\r\nCustDisplayWindowWidth=%s\r\nCustDisplayWindowHeight=%s\r\n' \
    "$screen_w" "$screen_h" > "$WINEPREFIX/drive_c/windows/cnf.ini"
  cp "${script:-$root/host/tool/sessions/screen.cds}" "$dir/session.cds"
  export CD_SCREEN_DIR="$dir" CD_SPEED="$speed" CD_SHOT="$screenshot"
  export CD_CROP="${screen_w}x${screen_h}+$((1024 - screen_w))+$((768 - screen_h))"
  local session='
    cd "$CD_SCREEN_DIR"
    # A picture of the sale one second after the host has shown it.
    wine CdHost.exe --speed "$CD_SPEED" --display screen session.cds 2>/dev/null | while IFS= read -r line; do
      printf "%s\n" "$line"
      case "$line" in
        *"A sale:"*) [ -n "$CD_SHOT" ] && (sleep 1.5; import -window root -crop "$CD_CROP" +repage "$CD_SHOT") & ;;
      esac
    done
    wait'
  if [ -n "${DISPLAY:-}" ]; then
    bash -c "$session"
  else
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c "$session"
  fi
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
  screen) run_screen ;;
  both) run_component; run_direct_sets ;;
  *) echo "unknown back-end $backend" >&2; exit 2 ;;
esac
echo
echo "Session finished."

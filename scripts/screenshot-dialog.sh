#!/usr/bin/env bash
# Takes a picture of the settings dialog under Xvfb and writes it to docs/settings-dialog.png
# (or to the file given as the first argument). Builds the small demo program that shows
# the dialog with sample programmes, runs it in a fresh Wine prefix, grabs the screen
# with ImageMagick's import while the dialog is open and crops it to the dialog.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/settings-dialog.png}
"$root/scripts/install-deps.sh"
source "$root/scripts/env.sh"
trap cd_wine_cleanup EXIT
# CD_DEMO_EXE may name an already built demo program.
demo=${CD_DEMO_EXE:-}
if [ -z "$demo" ]; then
  build=${CD_BUILD_DIR:-$root/build}
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$build" --target settings_dialog_demo -j2 >/dev/null
  demo=$build/ui/settings_dialog_demo.exe
fi
cd_wine_init
# Without a window manager under Xvfb, Wine draws the caption and frame itself only
# when it is told not to leave them to one.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# Wine's "MS Sans Serif" (package fonts-wine) carries the Cyrillic letters; without it
# the texts would fall back to a much wider font.
wineserver -w

export CD_DEMO="$demo" CD_SHOT="$out"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  rect=$(mktemp)
  wine "$CD_DEMO" 6000 >"$rect" &
  demo=$!
  for _ in $(seq 1 300); do [ -s "$rect" ] && break; sleep 0.1; done
  read -r x y w h <"$rect" || { echo "the dialog did not appear" >&2; exit 1; }
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$CD_SHOT"
  wait "$demo" || true
  rm -f "$rect"
'
echo "Wrote $out"

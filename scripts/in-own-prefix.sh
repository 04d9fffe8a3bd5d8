#!/bin/sh
# Runs a command (a Windows test program under wine, or a script that starts one) in a
# Wine prefix and on an X display of its own, so that ctest can run test programs side
# by side:
# - the prefix is a copy of the run's prefix (WINEPREFIX, prepared by cd_wine_init),
#   thrown away afterwards. Test programs keep machine-wide state there: cnf.ini in the
#   Windows folder, the component's registration, values under HKEY_LOCAL_MACHINE, COM
#   port links. The system's DLL folders are hard-linked rather than copied: they are
#   large and nothing writes to them; everything else is a private copy;
# - the display is a virtual one of its own (when Xvfb is there), because windows of
#   two programs on one X display take the input focus from each other, and the dialog
#   tests type into theirs.
# - with --folder, the test program's folder is mirrored into the prefix (programs and
#   DLLs hard-linked, the build's own files and earlier logs left out) and the command's
#   arguments that name files in it are pointed at the mirror: the library writes its
#   log beside the program, so two programs of one folder would otherwise share a log.
#   in-own-prefix.sh [--folder DIR] COMMAND [ARG...]
set -u
folder=
if [ "${1:-}" = --folder ]; then
  folder=${2%/}
  shift 2
fi
base=${WINEPREFIX:-}
if [ -z "$base" ] || [ ! -f "$base/system.reg" ]; then
  exec "$@"  # no prepared prefix: run where Wine would anyway
fi
own=$(mktemp -d "${TMPDIR:-/tmp}/cd-own-prefix.XXXXXX") || exit 1
xvfb_pid=
cleanup() {
  WINEPREFIX=$own wineserver -k >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$own"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
windows=drive_c/windows
tar -C "$base" --exclude="./$windows/system32" --exclude="./$windows/winsxs" -cf - . | tar -C "$own" -xf - || exit 1
for shared in system32 winsxs; do
  if [ -d "$base/$windows/$shared" ]; then cp -al "$base/$windows/$shared" "$own/$windows/" || exit 1; fi
done
export WINEPREFIX=$own
if [ -n "$folder" ]; then
  run=$own/drive_c/run
  mkdir -p "$run"
  (cd "$folder" && find . \( -name CMakeFiles -o -name LogFiles \) -prune -o -type d -print) |
    while read -r d; do mkdir -p "$run/$d"; done
  (cd "$folder" && find . \( -name CMakeFiles -o -name LogFiles \) -prune -o -type f \( -name '*.exe' -o -name '*.dll' \) -print) |
    while read -r f; do ln "$folder/$f" "$run/$f" 2>/dev/null || cp -p "$folder/$f" "$run/$f"; done
  n=$#
  while [ "$n" -gt 0 ]; do
    a=$1
    shift
    case $a in "$folder"/*) a=$run/${a#"$folder"/} ;; esac
    set -- "$@" "$a"
    n=$((n - 1))
  done
  cd "$run" || exit 1
fi
if command -v Xvfb >/dev/null 2>&1; then
  # -displayfd lets the server pick a free display itself: no race between programs
  # that start at the same moment.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$own/.display" 2>"$own/.xvfb.log" &
  xvfb_pid=$!
  i=0
  while ! grep -q '[0-9]' "$own/.display" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "in-own-prefix: Xvfb did not start" >&2; cat "$own/.xvfb.log" >&2; exit 1
    fi
    sleep 0.05
  done
  export DISPLAY=":$(tr -dc 0-9 <"$own/.display")"
fi
"$@"
exit $?

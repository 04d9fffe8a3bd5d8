#!/bin/sh
# The host tool's till session of each back-end in a Wine prefix of its own that
# reports Windows XP (winecfg /v winxp), so that code branching on the system version
# runs as on a till with POSReady 2009. Each session must end without a fault of the
# calling convention (exit code 0), show its texts on the display and log no error or
# failure record.
#
#   xp-sessions.sh CdHost.exe COMPONENT_DLL DIRECT_DLL DrvDspl.dll SESSIONS_DIR
set -u
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
host=$(absolute "$1") component_dll=$(absolute "$2") direct_dll=$(absolute "$3") double_dll=$(absolute "$4")
sessions=$(cd "$5" && pwd)

work=$(mktemp -d /tmp/cd-xp.XXXXXX)
CD_WINEPREFIX="$work/prefix"
. "$(dirname "$0")/../../../scripts/env.sh"
cd_scratch "$work"

cd_wine_init
wine winecfg /v winxp >/dev/null 2>&1
wineserver -w
version=$(wine cmd /c ver 2>/dev/null | tr -d '\r')
case "$version" in
  *" 5.1."*) echo "prefix reports: $(echo $version)" ;;
  *) echo "the prefix does not report Windows XP: $version"; exit 1 ;;
esac

failed=0
# $1 name, $2 output file, $3 exit code, then texts the display must have shown.
check() {
  name=$1 out=$2 rc=$3
  shift 3
  ok=1
  if [ "$rc" != 0 ]; then
    echo "$name: CdHost exited with $rc"
    ok=0
  fi
  for text in "$@"; do
    if ! grep -qF "$text" "$out"; then
      echo "$name: \"$text\" never shown"
      ok=0
    fi
  done
  if grep -E 'log\|.*\[(ошиб|сбой)\]' "$out"; then
    echo "$name: error records in the log"
    ok=0
  fi
  if [ $ok = 1 ]; then echo "$name: passed"; else failed=1; fi
}

# Component back-end: the library registers the double with regsvr32 itself.
dir="$work/component"
mkdir -p "$dir"
cp "$host" "$component_dll" "$double_dll" "$dir/"
(cd "$dir" && wine CdHost.exe --speed 8 --display component "$sessions/component.cds" >"$work/component.out" 2>&1)
check component "$work/component.out" $? "ДОБРО ПОЖАЛОВАТЬ!" "Цена 52.30 Л 20.00" "ДО СВИДАНИЯ!"

# Direct back-end on COM7, a pseudo-terminal whose far end the tool decodes.
dir="$work/direct"
mkdir -p "$dir"
cp "$host" "$direct_dll" "$dir/"
cd_pty_pair "$work/A" "$work/B" || { echo "socat did not start"; exit 1; }
ln -sfn "$work/A" "$WINEPREFIX/dosdevices/com7"
{
  echo "set CustDisplayPortNum 7"
  echo "set CustDisplayEnabled 1"
  cat "$sessions/direct.cds"
} >"$dir/session.cds"
far_end="Z:$(echo "$work/B" | sed 's|/|\\|g')"
(cd "$dir" && wine CdHost.exe --speed 8 --display "$far_end" session.cds >"$work/direct.out" 2>&1)
check direct "$work/direct.out" $? "Цена 52.30 Л 20.00" "Колонка 3: ДТ" "PUMP 3"

if [ $failed != 0 ]; then
  echo "---- component session"; cat "$work/component.out"
  echo "---- direct session"; cat "$work/direct.out"
fi
exit $failed

#!/usr/bin/env bash
# The release as an integrator gets it: scripts/package.sh packages the build that
# the tests have just made, the archive is unpacked into an empty folder, and short
# till sessions run from there in a Wine prefix of their own that nothing else has
# touched: the component build with the display-driver double registered from that
# folder, the direct build on a pseudo-terminal whose stream the packaged emulator
# decodes. Also: the checksums hold, the programs carry no debugging sections and
# their symbols still resolve an export's address.
#
#   package-test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/cd-package-test.XXXXXX)
socat_pid=""
reader_pid=""
cleanup() {
  [ -n "$reader_pid" ] && kill "$reader_pid" 2>/dev/null
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null
  [ -d "$work/prefix" ] && WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
contains() {  # $1 file, $2 text, $3 what it proves
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "$3: no \"$2\""; }
}

echo "== package"
"$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/dist"
(cd "$work/dist" && sha256sum -c --quiet CustomerDisplay-*[0-9].zip.sha256) || fail "archive checksum"
version=$(ls "$work/dist" | sed -n 's/^CustomerDisplay-\([0-9.]*\)\.zip$/\1/p')
[ "$version" = "$(sed -n 's/^#define CD_LIBRARY_VERSION \([0-9]\)\([0-9][0-9]\)$/\1.\2/p' "$root/library/Version.h")" ] ||
  fail "archive name does not carry the version: $(ls "$work/dist")"

echo "== unpack into an empty folder"
till=$work/till
mkdir "$till"
(cd "$till" && cmake -E tar xf "$work/dist/CustomerDisplay-$version.zip")
expected="CdHost.exe
CustomerDisplay.dll
DisplayEmulator.exe
INSTALL.txt
SHA256SUMS.txt
THIRD-PARTY-NOTICES.txt
direct/CustomerDisplay.dll
sessions/component.cds
sessions/direct.cds
sessions/screen.cds"
actual=$(cd "$till" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "package holds:
$actual"
(cd "$till" && sha256sum -c --quiet SHA256SUMS.txt) || fail "checksums inside the package"
[ "$(grep -c . "$till/SHA256SUMS.txt")" = 9 ] || fail "SHA256SUMS.txt does not list every file"
for key in CustDisplayPortNum CustDisplayEnabled CustDisplayBrightness CustDisplayBrightnessTimeOut \
           regsvr32 "Windows XP SP3" 'LogFiles\CustomerDisplay.log' "[ver $version]" VirtualStore \
           'HKLM\SOFTWARE\Tarvolin\Orvex\RegistryEvents' 'HKLM\SOFTWARE\WOW6432Node\Tarvolin\Orvex\CustomerDisplay'; do
  contains "$till/INSTALL.txt" "$key" "installation text"
done
# Every command of README's till installation and removal is in the installation text
# too: the same steps in both.
awk '/^## Till installation/ { on = 1 } /^## Troubleshooting/ { on = 0 } on' "$root/README.md" |
  grep -oE '`(regsvr32|C:\\Windows\\SysWOW64\\regsvr32\.exe|CdHost\.exe|msiexec) [^`]*`|^ {4,}(regsvr32|CdHost\.exe|msiexec) .*$' |
  sed -e 's/^`//' -e 's/`$//' -e 's/^ *//' | LC_ALL=C sort -u >"$work/readme-commands"
[ "$(grep -c . "$work/readme-commands")" -ge 10 ] || fail "too few commands found in README: $(cat "$work/readme-commands")"
tr -d '\r' <"$till/INSTALL.txt" >"$work/install.txt"
while IFS= read -r command; do
  grep -qF -- "$command" "$work/install.txt" || fail "INSTALL.txt lacks README's command: $command"
done <"$work/readme-commands"

echo "== stripped programs, symbols apart"
mkdir "$work/symbols"
(cd "$work/symbols" && cmake -E tar xf "$work/dist/CustomerDisplay-$version-symbols.zip")
for p in CustomerDisplay.dll direct/CustomerDisplay.dll CdHost.exe DisplayEmulator.exe; do
  sections=$(i686-w64-mingw32-objdump -h "$till/$p")
  if echo "$sections" | grep -q ' \.debug_'; then fail "$p keeps debugging sections"; fi
  echo "$sections" | grep -q ' \.gnu_debuglink' || fail "$p has no link to its symbols"
  [ -f "$work/symbols/$p.debug" ] || fail "no symbols for $p"
done
# An address inside the export ShowLineAt of the stripped DLL, resolved through its
# symbols file the way a crash address is.
cp "$till/CustomerDisplay.dll" "$work/symbols/"
dump=$(i686-w64-mingw32-objdump -p "$work/symbols/CustomerDisplay.dll")
base=$(echo "$dump" | awk '$1 == "ImageBase" { print $2 }')
index=$(echo "$dump" | sed -n 's/^\t\[ *\([0-9]*\)\] ShowLineAt$/\1/p')
rva=$(echo "$dump" | sed -n "s/^\t\[ *$index\] +base\[ *[0-9]*\] \([0-9a-f]*\) Export RVA$/\1/p")
[ -n "$base" ] && [ -n "$rva" ] || fail "no ShowLineAt in the export table"
where=$(i686-w64-mingw32-addr2line -f -e "$work/symbols/CustomerDisplay.dll" \
        "$(printf '0x%x' $((0x$base + 0x$rva + 4)))")
echo "$where" | grep -q '^ShowLineAt$' || fail "symbols do not resolve ShowLineAt: $where"
echo "$where" | grep -q 'CustomerDisplay\.cpp:[0-9]' || fail "no source line: $where"

echo "== a Wine prefix of its own"
CD_WINEPREFIX=$work/prefix
source "$(dirname "$0")/../../scripts/env.sh"
cd_wine_init
winpath() { echo "Z:${1//\//\\}"; }
no_errors() {  # the library's log: the version on every record, no error records
  iconv -f CP1251 -t UTF-8 "$till/LogFiles/CustomerDisplay.log" >"$work/log.txt" ||
    fail "no log in LogFiles of the till folder"
  if grep -v -e "\[ver $version\]" -e "\[ver ${version/./,}\]" "$work/log.txt" | grep -q .; then
    cat "$work/log.txt" >&2; fail "$1: a log record without the version"
  fi
  if grep -q '\[ошиб\]' "$work/log.txt"; then cat "$work/log.txt" >&2; fail "$1: error records in the log"; fi
}

echo "== component build, the double registered from the till folder"
cp "$build/doubles/DrvDspl/DrvDspl.dll" "$till/"
(cd "$till" && wine regsvr32 /s DrvDspl.dll) || fail "regsvr32 DrvDspl.dll"
cat >"$work/component.cds" <<'EOF'
set CustomerDisplay_PowerOnLine1 ПАКЕТ НА МЕСТЕ
create
wait 1200
showdata 52.30 20
wait 800
close
EOF
(cd "$till" && wine CdHost.exe --display component "$(winpath "$work/component.cds")") \
  >"$work/component.out" 2>&1 || { cat "$work/component.out" >&2; fail "component session"; }
contains "$work/component.out" "ПАКЕТ НА МЕСТЕ" "component greeting"
contains "$work/component.out" "Сумма" "component sale"
contains "$work/component.out" "1046.00" "component sum"
no_errors "component session"
rm "$till/DrvDspl.dll"

echo "== direct build on a pseudo-terminal"
socat pty,raw,echo=0,link="$work/A" pty,raw,echo=0,link="$work/B" 2>/dev/null &
socat_pid=$!
for _ in $(seq 100); do [ -e "$work/A" ] && [ -e "$work/B" ] && break; sleep 0.05; done
[ -e "$work/B" ] || fail "socat did not start"
ln -s "$work/A" "$WINEPREFIX/dosdevices/com7"
cat "$work/B" >"$work/line.bin" &
reader_pid=$!
cat >"$work/direct.cds" <<'EOF'
set CustDisplayPortNum 7
set CustDisplayEnabled 1
set CustomerDisplay_OnExitLine1 ДО СВИДАНИЯ!
create
wait 500
showdata 52.30 20
wait 800
close
EOF
(cd "$till" && wine CdHost.exe --dll 'direct\CustomerDisplay.dll' --display none "$(winpath "$work/direct.cds")") \
  >"$work/direct.out" 2>&1 || { cat "$work/direct.out" >&2; fail "direct session"; }
# The last bytes through the pseudo-terminal: until the capture stops growing.
last=-1
for _ in $(seq 50); do
  size=$(stat -c %s "$work/line.bin")
  [ "$size" = "$last" ] && break
  last=$size
  sleep 0.2
done
# The pseudo-terminal became the Wine server's controlling terminal when it opened
# the port: the server goes first, or closing the line hangs it up and it dumps every
# object it holds.
wineserver -k
kill "$reader_pid"; reader_pid=""
kill "$socat_pid"; socat_pid=""
(cd "$till" && wine DisplayEmulator.exe --once --file "$(winpath "$work/line.bin")") >"$work/screen.out" 2>&1 ||
  { cat "$work/screen.out" >&2; fail "the emulator did not understand the line"; }
# The sale went by on the line (the display's letters are code page 866); the farewell
# is what stays on the display after the close.
iconv -f CP866 -t UTF-8 "$work/line.bin" >"$work/line.txt"
contains "$work/line.txt" "Цена 52.30 Л 20.00" "direct sale, line 1"
contains "$work/line.txt" "Сумма  1046.00" "direct sale, line 2"
contains "$work/screen.out" "ДО СВИДАНИЯ!" "direct farewell"
no_errors "direct session"
echo "PASS: CustomerDisplay-$version.zip"

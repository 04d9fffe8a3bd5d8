#!/usr/bin/env bash
# The installer package as an administrator uses it, with Wine's msiexec, silently, in
# a Wine prefix of its own: the component build into the default folder (checked with
# CdHost's selftest from there), a repair, a removal that leaves what the package did
# not install; the direct build into a folder named on the command line, upgraded from
# a package of a lower version without naming the folder again, then removed with the
# library's settings. Another program's cnf.ini keys, and the log on upgrade, stay.
#
#   msi-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/release-test-lib.sh" msi-test

step "packages: this version and a lower one"
"$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/dist" >/dev/null
"$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/old" --msi-version 1.99.0 >/dev/null
msi=$(winpath "$(ls "$work"/dist/CustomerDisplay-*.msi)")
old=$(winpath "$(ls "$work"/old/CustomerDisplay-*.msi)")
(cd "$work/dist" && sha256sum -c --quiet ./*.msi.sha256) || fail "checksum of the .msi"
mkdir "$work/files"
(cd "$work/files" && unzip -q "$work"/dist/CustomerDisplay-*[0-9].zip)

new_wine_prefix
c=$WINEPREFIX/drive_c
msiexec() { wine msiexec "$@" >"$work/msiexec.out" 2>&1; }
same() { cmp -s "$1" "$2" || fail "$1 is not the package's $2: $(sha256sum "$1" "$2" "$work"/files/CustomerDisplay.dll)"; }
cnf_has() { tr -d '\r' <"$c/windows/cnf.ini" | grep -qx -- "$1"; }
installed_products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -c 'DisplayName.*CustomerDisplay.dll' || true
}
# Another program's keys, and one of the library's own, in the shared cnf.ini.
printf '[Port]\r\nOtherProgramPort=5\r\nCustDisplayBrightness=3\r\n[Other]\r\nKey=1\r\n' >"$c/windows/cnf.ini"

step "component build into the default folder"
msiexec /i "$msi" /qn || fail "msiexec /i: $(cat "$work/msiexec.out")"
till=$c/Till
same "$till/CustomerDisplay.dll" "$work/files/CustomerDisplay.dll"
expected="CdHost.exe
CustomerDisplay.dll
DisplayEmulator.exe
INSTALL.txt
THIRD-PARTY-NOTICES.txt
sessions/component.cds
sessions/direct.cds
sessions/screen.cds"
[ "$(cd "$till" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$expected" ] ||
  fail "installed: $(cd "$till" && find . -type f)"
[ "$(installed_products)" = 1 ] || fail "not registered as one installed product"

step "selftest from the installed folder, the component double registered there"
cp "$build/doubles/DrvDspl/DrvDspl.dll" "$till/"
wine regsvr32 /s 'C:\Till\DrvDspl.dll' >/dev/null 2>&1 || fail "regsvr32 DrvDspl.dll"
(cd "$till" && wine CdHost.exe selftest --display component) >"$work/selftest.out" 2>&1 ||
  { cat "$work/selftest.out" >&2; fail "selftest"; }
grep -q 'selftest: pass' "$work/selftest.out" || { cat "$work/selftest.out" >&2; fail "selftest did not pass"; }
[ -f "$till/LogFiles/CustomerDisplay.log" ] || fail "no log after the selftest"

step "repair puts back a deleted file"
rm "$till/CdHost.exe" "$till/sessions/direct.cds"
msiexec /i "$msi" /qn REINSTALL=ALL REINSTALLMODE=omus || fail "repair: $(cat "$work/msiexec.out")"
same "$till/CdHost.exe" "$work/files/CdHost.exe"
[ -f "$till/sessions/direct.cds" ] || fail "repair did not put back sessions\\direct.cds"
[ -f "$till/LogFiles/CustomerDisplay.log" ] || fail "repair removed the log"

step "removal: what the package installed and what the library made, nothing else"
msiexec /x "$msi" /qn || fail "msiexec /x: $(cat "$work/msiexec.out")"
[ "$(ls -A "$till")" = DrvDspl.dll ] || fail "left in C:\\Till: $(ls -A "$till")"
if wine reg query 'HKLM\SOFTWARE\Tarvolin' >/dev/null 2>&1; then
  fail "registry keys left: $(wine reg query 'HKLM\SOFTWARE\Tarvolin' /s)"
fi
[ "$(installed_products)" = 0 ] || fail "still registered as installed"
cnf_has OtherProgramPort=5 || fail "another program's key went"
cnf_has CustDisplayBrightness=3 || fail "the library's setting went without REMOVESETTINGS=1"
wine regsvr32 /u /s 'C:\Till\DrvDspl.dll' >/dev/null 2>&1 || true
rm -rf "$till"

step "direct build of the lower version into a folder named on the command line"
msiexec /i "$old" /qn BUILD=direct 'INSTALLFOLDER=C:\Shop\Till 2\' || fail "msiexec /i old: $(cat "$work/msiexec.out")"
till="$c/Shop/Till 2"
same "$till/CustomerDisplay.dll" "$work/files/direct/CustomerDisplay.dll"
mkdir -p "$till/LogFiles"
echo "a record of the till" >"$till/LogFiles/CustomerDisplay.log"

step "upgrade in place, the folder and the build read back"
msiexec /i "$msi" /qn || fail "upgrade: $(cat "$work/msiexec.out")"
same "$till/CustomerDisplay.dll" "$work/files/direct/CustomerDisplay.dll"
[ ! -e "$c/Till" ] || fail "the upgrade installed into the default folder"
grep -q "a record of the till" "$till/LogFiles/CustomerDisplay.log" || fail "the upgrade lost the log"
[ "$(installed_products)" = 1 ] || fail "the lower version is still registered beside the upgrade"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  grep -q 'DisplayVersion.*2\.0\.0$' || fail "the installed version is not 2.0.0"
(cd "$till" && wine CdHost.exe version) >"$work/version.out" 2>&1 || true
grep -q 'build         direct' "$work/version.out" || { cat "$work/version.out" >&2; fail "CdHost version: not the direct build"; }
if grep -qi component "$work/version.out"; then cat "$work/version.out" >&2; fail "the direct build spoke of a component"; fi

step "removal with the library's settings"
msiexec /x "$msi" /qn REMOVESETTINGS=1 || fail "msiexec /x REMOVESETTINGS=1: $(cat "$work/msiexec.out")"
[ ! -e "$till" ] || fail "left: $(cd "$till" && find .)"
cnf_has OtherProgramPort=5 || fail "another program's key went"
cnf_has Key=1 || fail "another section went"
if cnf_has CustDisplayBrightness=3; then fail "REMOVESETTINGS=1 kept the library's setting"; fi

step "a build the package does not know is refused"
if msiexec /i "$msi" /qn BUILD=serial; then fail "BUILD=serial installed"; fi
[ ! -e "$c/Till" ] || fail "BUILD=serial left files"
echo "PASS: installed, checked, repaired, upgraded and removed with msiexec"

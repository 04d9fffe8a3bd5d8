#!/bin/sh
# Follows README's "Till installation" in a fresh Wine prefix, for both builds, the way
# a technician would: the component build with the project's component double standing
# in for the vendor's DrvDspl.dll, then its removal, then the direct build with a
# pseudo-terminal as the display's COM port. The cnf.ini examples are taken from
# README itself, and the commands run here must be the ones README gives. Each build
# must end with a passing selftest, and the removal must leave nothing behind.
#
#   till-install.sh README.md CdHost.exe CustomerDisplay.dll direct/CustomerDisplay.dll DrvDspl.dll
set -u
readme=$1
cdhost=$2
component=$3
direct=$4
double=$5

work=$(mktemp -d /tmp/cd-till.XXXXXX)
CD_WINEPREFIX="$work/prefix"
. "$(dirname "$0")/../../../scripts/env.sh"
cd_scratch "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
step() { echo "== $*"; }

# README must give the command this script runs on its behalf.
readme_says() {
  grep -qF -- "$1" "$readme" || fail "README does not give: $1"
}

# The ```ini block that follows the heading $1 in README, as a Windows file in code page 1251.
readme_ini() {
  awk -v heading="$1" '
    index($0, heading) == 1 { inside = 1; next }
    inside && /^ *```ini/ { block = 1; next }
    block && /^ *```/ { exit }
    block { sub(/^   /, ""); print }
  ' "$readme" | iconv -f UTF-8 -t CP1251 | sed 's/$/\r/'
}

# Runs CdHost.exe of the till with the arguments; its output in $work/out.
cdhost() {
  (cd "$till" && wine CdHost.exe "$@") >"$work/out" 2>/dev/null
  status=$?
  sed 's/^/   | /' "$work/out"
  return $status
}
expect_output() {
  grep -qF -- "$1" "$work/out" || fail "CdHost.exe output lacks: $1"
}
reject_output() {
  if grep -qF -- "$1" "$work/out"; then fail "CdHost.exe output has: $1"; fi
}

step "A fresh Wine prefix, with the decimal comma of a Russian Windows"
cd_wine_init
wine reg add 'HKCU\Control Panel\International' /v sDecimal /d , /f >/dev/null 2>&1
wineserver -w
windows="$WINEPREFIX/drive_c/windows"
till="$WINEPREFIX/drive_c/Till"

step "Component build: files, registration, cnf.ini"
mkdir -p "$till"
cp "$component" "$till/CustomerDisplay.dll"
cp "$double" "$till/DrvDspl.dll"
readme_says 'regsvr32 C:\Till\DrvDspl.dll'
wine regsvr32 'C:\Till\DrvDspl.dll' >/dev/null 2>&1 || fail "regsvr32 C:\\Till\\DrvDspl.dll"
readme_ini "### Component build, step by step" >"$windows/cnf.ini"
grep -q CustomerDisplay_OnExitLine2 "$windows/cnf.ini" || fail "no component example cnf.ini in README"

step "Component build: checking the till"
cp "$cdhost" "$till/CdHost.exe"
readme_says 'CdHost.exe version'
cdhost version || fail "CdHost.exe version"
expect_output 'Component DrvDspl.v1_2  C:\Till\DrvDspl.dll'
reject_output 'not the DrvDspl.dll beside'
readme_says 'CdHost.exe config'
cdhost config || fail "CdHost.exe config"
expect_output 'CustomerDisplay_OnSaleTimeOut        0,000231481481481481  (20 s)'
reject_output 'cannot be used:'
readme_says 'CdHost.exe selftest'
cdhost selftest || fail "CdHost.exe selftest (component build)"
expect_output 'selftest: pass'
readme_says '--display component'
cdhost selftest --display component || fail "CdHost.exe selftest --display component"
expect_output 'selftest: pass (6 steps, the display checked)'

step "Component build: removal"
readme_says 'regsvr32 /u C:\Till\DrvDspl.dll'
wine regsvr32 /u 'C:\Till\DrvDspl.dll' >/dev/null 2>&1 || fail "regsvr32 /u"
# A value of another program under RegistryEvents and a key of another program in cnf.ini:
# removal leaves them.
wine reg add 'HKLM\SOFTWARE\Tarvolin\Orvex\RegistryEvents' /v 'OtherProgram_Save (1, 2)' /d x /f >/dev/null 2>&1
printf 'OtherProgramKey=7\r\n' >>"$windows/cnf.ini"
readme_says 'CdHost.exe cleanup --settings'
cdhost cleanup --settings || fail "CdHost.exe cleanup --settings (component build)"
expect_output 'removed: HKLM\SOFTWARE\Tarvolin\Orvex\CustomerDisplay'
rm -f "$till/CustomerDisplay.dll" "$till/CdHost.exe" "$till/DrvDspl.dll"
wineserver -w
if wine reg query 'HKCR\DrvDspl.v1_2' >/dev/null 2>&1; then fail "DrvDspl.v1_2 still registered"; fi
if wine reg query 'HKLM\SOFTWARE\Tarvolin\Orvex\CustomerDisplay' >/dev/null 2>&1; then fail "registry key left"; fi
if wine reg query 'HKLM\SOFTWARE\Tarvolin\Orvex\RegistryEvents' 2>/dev/null | grep -q CustomerDisplay_; then
  fail "a CustomerDisplay_ value left under RegistryEvents"
fi
wine reg query 'HKLM\SOFTWARE\Tarvolin\Orvex\RegistryEvents' 2>/dev/null | grep -q OtherProgram_Save ||
  fail "another program's value under RegistryEvents went"
wine reg delete 'HKLM\SOFTWARE\Tarvolin' /f >/dev/null 2>&1
if grep -q '^Cust' "$windows/cnf.ini"; then fail "the library's keys left in cnf.ini"; fi
grep -q '^OtherProgramKey=7' "$windows/cnf.ini" || fail "another program's key in cnf.ini went"
[ -z "$(ls -A "$till")" ] || fail "files left in C:\\Till: $(ls -A "$till")"

step "Direct build: the display's port COM1 on a pseudo-terminal, its far end on COM2"
cd_pty_pair "$work/A" "$work/B" || { fail "socat did not start"; exit 1; }
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/A" /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM2 /d "$work/B" /f >/dev/null 2>&1
wineserver -k
wineserver -w
cp "$direct" "$till/CustomerDisplay.dll"
readme_ini "### Direct build, step by step" >"$windows/cnf.ini"
grep -q 'CustDisplayPortNum=1' "$windows/cnf.ini" || fail "no direct example cnf.ini in README"

step "Direct build: checking the till"
cp "$cdhost" "$till/CdHost.exe"
readme_says 'CdHost.exe ports'
cdhost ports || fail "CdHost.exe ports"
expect_output '<- CustDisplayPortNum'
cdhost selftest || fail "CdHost.exe selftest (direct build)"
expect_output 'selftest: pass'
readme_says '--display COMn'
cdhost selftest --display COM2 || fail "CdHost.exe selftest --display COM2"
expect_output 'selftest: pass (6 steps, the display checked)'

step "Direct build: removal"
cdhost cleanup --settings || fail "CdHost.exe cleanup --settings (direct build)"
reject_output 'FAILED'
rm -f "$till/CustomerDisplay.dll" "$till/CdHost.exe"
[ -z "$(ls -A "$till")" ] || fail "files left in C:\\Till: $(ls -A "$till")"
if grep -q '^Cust' "$windows/cnf.ini"; then fail "keys left in cnf.ini"; fi
if wine reg query 'HKLM\SOFTWARE\Tarvolin' >/dev/null 2>&1; then
  fail "registry keys left: $(wine reg query 'HKLM\SOFTWARE\Tarvolin' /s 2>&1)"
fi

if [ $failures -gt 0 ]; then
  echo "till installation: $failures failure(s)"
  exit 1
fi
echo "till installation: both builds installed, checked and removed as README says"

#!/usr/bin/env bash
# Makes the release an integrator takes to a till, in dist/, named with the library's
# version:
#   CustomerDisplay-V.zip          both builds of CustomerDisplay.dll (the component build
#                                  at the top, the direct build in direct/), CdHost.exe with
#                                  its example sessions, DisplayEmulator.exe, INSTALL.txt,
#                                  THIRD-PARTY-NOTICES.txt and SHA256SUMS.txt
#   CustomerDisplay-V-symbols.zip  one .debug file per program (not for the till)
#   CustomerDisplay-V.msi          the Windows Installer package (wixl) of the same files
#   *.sha256                       the checksum of each of the three
# The programs go in stripped, each linked to its .debug file by name and checksum
# (.gnu_debuglink), so that a crash address can still be resolved:
#   i686-w64-mingw32-addr2line -f -e CustomerDisplay.dll 0x6F3C16C0
#
#   scripts/package.sh [OPTIONS]
#
#   --build-dir DIR       the build to package (default build-release/, configured and
#                         built first: RelWithDebInfo, -O2 and full symbols)
#   --no-build            package what --build-dir holds as it is (the tests do)
#   --out DIR             where the files go (default dist/)
#   --sign-pkcs12 FILE    sign every program and the .msi with Authenticode: the
#                         certificate and key in a PKCS#12 file (or CD_SIGN_PKCS12);
#                         its password comes from the environment, CD_SIGN_PASSWORD
#   --timestamp-url URL   a time-stamp server for the signatures (or
#                         CD_SIGN_TIMESTAMP_URL); without one the signing time is the
#                         commit's
#   --msi-version X.Y.Z   the installer package's version in place of the library's
#                         (to rehearse an upgrade from a lower version)
#   -h, --help            this text
#
# Without a certificate the programs stay unsigned, and the script says so. Two builds
# of one commit give the same programs and archives byte for byte: the programs carry
# no time or build path, and the archives' times are the commit's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=""
no_build=0
out=$root/dist
pkcs12=${CD_SIGN_PKCS12:-}
timestamp_url=${CD_SIGN_TIMESTAMP_URL:-}
msi_version=""
need_value() { [ $# -ge 2 ] && [ -n "$2" ] || { echo "$1 needs a value (scripts/package.sh --help)" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) need_value "$@"; mkdir -p "$2"; build=$(cd "$2" && pwd); shift 2 ;;
    --no-build) no_build=1; shift ;;
    --out) need_value "$@"; mkdir -p "$2"; out=$(cd "$2" && pwd); shift 2 ;;
    --sign-pkcs12) need_value "$@"; pkcs12=$2; shift 2 ;;
    --timestamp-url) need_value "$@"; timestamp_url=$2; shift 2 ;;
    --msi-version) need_value "$@"; msi_version=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (scripts/package.sh --help)" >&2; exit 2 ;;
  esac
done
if [ "$no_build" = 1 ] && [ -z "$build" ]; then
  echo "--no-build needs --build-dir" >&2
  exit 2
fi
if [ -n "$pkcs12" ] && [ ! -f "$pkcs12" ]; then
  echo "no PKCS#12 file $pkcs12" >&2
  exit 2
fi
if [ -n "$msi_version" ] && ! [[ $msi_version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "--msi-version takes X.Y.Z, not $msi_version" >&2
  exit 2
fi
build=${build:-$root/build-release}

"$root/scripts/install-deps.sh" wixl msitools osslsigncode zip
programs=(library/CustomerDisplay.dll library/direct/CustomerDisplay.dll
          host/tool/CdHost.exe emulator/tool/DisplayEmulator.exe)
if [ "$no_build" = 0 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" \
        --target CustomerDisplay CustomerDisplayDirect CdHost DisplayEmulator >/dev/null
fi
for p in "${programs[@]}"; do
  [ -f "$build/$p" ] || { echo "missing $build/$p: build first" >&2; exit 1; }
done

# The one version number: 200 is version 2.00, file version 2.0.0.0.
number=$(sed -n 's/^#define CD_LIBRARY_VERSION \([0-9][0-9]*\)$/\1/p' "$root/library/Version.h")
[ -n "$number" ] || { echo "no CD_LIBRARY_VERSION in library/Version.h" >&2; exit 1; }
version=$((number / 100)).$(printf '%02d' $((number % 100)))
file_version=$((number / 100)).$((number % 100)).0.0
name=CustomerDisplay-$version
# The commit the build comes from, and its time: every time in the package.
state=$build/generated/SourceState.h
commit=$(sed -n 's/^#define CD_COMMIT "\(.*\)"$/\1/p' "$state" 2>/dev/null || true)
epoch=$(sed -n 's/^#define CD_COMMIT_TIME \([0-9]*\)$/\1/p' "$state" 2>/dev/null || true)
[ -n "$commit" ] && [ -n "$epoch" ] || { echo "no commit in $state: build first" >&2; exit 1; }
# objcopy and strip write a PE time stamp of their own: the commit's, not the clock's.
export SOURCE_DATE_EPOCH=$epoch

work=$(mktemp -d /tmp/cd-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
stage=$work/$name
symbols=$work/$name-symbols
mkdir -p "$stage/direct" "$stage/sessions" "$symbols/direct"

# Authenticode, when a certificate is given: the password goes to osslsigncode on its
# standard input, never on a command line.
sign() {  # $1 file, $2 description
  local options=(-pkcs12 "$pkcs12" -h sha256 -n "$2" -in "$1" -out "$1.signed")
  if [ -n "${CD_SIGN_PASSWORD+set}" ]; then options+=(-readpass -); fi
  if [ -n "$timestamp_url" ]; then options+=(-ts "$timestamp_url"); else options+=(-time "$epoch"); fi
  printf '%s' "${CD_SIGN_PASSWORD:-}" | osslsigncode sign "${options[@]}" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; echo "signing $1 failed" >&2; exit 1; }
  mv "$1.signed" "$1"
}
if [ -z "$pkcs12" ]; then
  echo "Not signed: no certificate given (--sign-pkcs12 FILE or CD_SIGN_PKCS12, password in CD_SIGN_PASSWORD)."
fi

# Place in the package of each program.
place() {
  case "$1" in
    library/CustomerDisplay.dll) echo CustomerDisplay.dll ;;
    library/direct/CustomerDisplay.dll) echo direct/CustomerDisplay.dll ;;
    *) basename "$1" ;;
  esac
}
for p in "${programs[@]}"; do
  target=$(place "$p")
  cp "$build/$p" "$stage/$target"
  i686-w64-mingw32-objcopy --only-keep-debug "$stage/$target" "$symbols/$target.debug"
  i686-w64-mingw32-strip --strip-all "$stage/$target"
  # The link holds the .debug file's name and checksum; the debugger looks for it
  # next to the program.
  (cd "$(dirname "$stage/$target")" &&
   i686-w64-mingw32-objcopy --add-gnu-debuglink="$symbols/$target.debug" "$(basename "$target")")
  if [ -n "$pkcs12" ]; then sign "$stage/$target" "$(basename "$target") $version"; fi
done
cp "$root"/host/tool/sessions/*.cds "$stage/sessions/"

# Texts for Windows: CRLF line ends.
sed -e "s/@VERSION@/$version/g" -e "s/@FILE_VERSION@/$file_version/g" \
    -e "s/@VERSION_NUMBER@/$number/g" -e 's/$/\r/' "$root/release/INSTALL.txt" >"$stage/INSTALL.txt"
sed -e 's/$/\r/' "$root/release/THIRD-PARTY-NOTICES.txt" >"$stage/THIRD-PARTY-NOTICES.txt"
for f in "$stage"/sessions/*.cds; do sed -i -e 's/\r$//' -e 's/$/\r/' "$f"; done
(cd "$stage" && find . -type f ! -name SHA256SUMS.txt | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum | sed 's/$/\r/' >SHA256SUMS.txt)
# (The list leaves itself out: the shell makes it while find still looks.)
(cd "$symbols" && find . -type f ! -name SHA256SUMS.txt | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum >SHA256SUMS.txt)

# Every file with the commit's time and the same modes, listed in one order, without
# the owner's ids: the archives come out the same wherever the commit is packaged.
for folder in "$stage" "$symbols"; do
  find "$folder" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  find "$folder" -exec touch -h -d "@$epoch" {} +
done
mkdir -p "$out"
checksum() { (cd "$(dirname "$1")" && sha256sum "$(basename "$1")" >"$(basename "$1").sha256"); }
archive() {  # $1 folder, $2 archive
  rm -f "$2"
  (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -X -D -q "$2" -@)
  checksum "$2"
}
archive "$stage" "$out/$name.zip"
archive "$symbols" "$out/$name-symbols.zip"

# The installer package of the same files. Its product code follows the version (one
# product per version: a second build of a version repairs, a higher version upgrades);
# the package code follows the contents. wixl lacks component conditions and places the
# removal of an earlier version before the installation: msibuild mends both. The earlier
# version goes after the new one is in place, so the files, the remembered folder and the
# log they share stay, and its removal knows it is an upgrade (CdHost.exe cleanup
# --package finds the package still installed).
msi=$out/$name.msi
msi_version=${msi_version:-$((number / 100)).$((number % 100)).0}
guid() { sha256sum | sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/' | tr a-f A-F; }
product_code=$(printf 'CustomerDisplay product %s' "$msi_version" | guid)
package_code=$(cat "$stage/SHA256SUMS.txt" - <<<"$msi_version $commit" | guid)
rm -f "$msi"
(cd "$stage" && wixl -o "$msi" -D Version="$msi_version" -D DisplayVersion="$version" -D Commit="$commit" \
   -D ProductCode="$product_code" -D PackageCode="$package_code" "$root/release/CustomerDisplay.wxs")
msibuild "$msi" \
  -q "UPDATE \`Component\` SET \`Condition\` = 'BUILD <> \"direct\"' WHERE \`Component\` = 'ComponentBuild'" \
  -q "UPDATE \`Component\` SET \`Condition\` = 'BUILD = \"direct\"' WHERE \`Component\` = 'DirectBuild'" \
  -q "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 6700 WHERE \`Action\` = 'RemoveExistingProducts'" \
  -q "INSERT INTO \`LaunchCondition\` (\`Condition\`, \`Description\`) VALUES
      ('Installed OR BUILD = \"component\" OR BUILD = \"direct\"', 'BUILD must be component or direct.')" \
  -s "CustomerDisplay.dll $version" Tarvolin "Intel;1033" "{$package_code}"
if [ -n "$pkcs12" ]; then sign "$msi" "CustomerDisplay.dll $version"; fi
checksum "$msi"

echo "Package: $out/$name.zip"
echo "Symbols: $out/$name-symbols.zip (keep with the release; not for the till)"
echo "Installer: $msi (msiexec /i $name.msi BUILD=component|direct INSTALLFOLDER=C:\\Till\\)"
echo "Commit: $commit"

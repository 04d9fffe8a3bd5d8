#!/usr/bin/env bash
# Authenticode as an integrator signs: a throwaway code-signing certificate made here,
# scripts/package.sh given it as a PKCS#12 file with its password in the environment,
# and every program of the archive and the .msi verified with osslsigncode against
# that certificate. A signed DLL still loads and runs under Wine (CdHost.exe version
# calls its GetVersion, both builds); a byte changed in a signed DLL breaks the
# signature; without a certificate the script says the release is not signed.
#
#   signing-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/release-test-lib.sh" signing-test
"$root/scripts/install-deps.sh" openssl osslsigncode

echo "== a throwaway code-signing certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=CustomerDisplay test signer/O=Tarvolin test" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export CD_SIGN_PASSWORD="pass word; with 'quotes'"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
  -passout env:CD_SIGN_PASSWORD

echo "== unsigned without a certificate"
(unset CD_SIGN_PKCS12; "$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/unsigned") >"$work/unsigned.out"
grep -q "^Not signed" "$work/unsigned.out" || fail "no word that the release is not signed"

echo "== signed"
"$root/scripts/package.sh" --no-build --build-dir "$build" --out "$work/dist" --sign-pkcs12 "$work/signer.p12" \
  >"$work/signed.out"
if grep -q "^Not signed" "$work/signed.out"; then fail "says not signed though signed"; fi
mkdir "$work/till"
(cd "$work/till" && unzip -q "$work"/dist/CustomerDisplay-*[0-9].zip)
(cd "$work/till" && sha256sum -c --quiet SHA256SUMS.txt) || fail "checksums of the signed files"
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.out" 2>&1; }
for p in CustomerDisplay.dll direct/CustomerDisplay.dll CdHost.exe DisplayEmulator.exe; do
  verify "$work/till/$p" || { cat "$work/verify.out" >&2; fail "$p: signature does not verify"; }
  grep -q "CustomerDisplay test signer" "$work/verify.out" || fail "$p: not signed by the test certificate"
done
verify "$(ls "$work"/dist/CustomerDisplay-*.msi)" || { cat "$work/verify.out" >&2; fail "the .msi's signature does not verify"; }

echo "== a changed byte breaks the signature"
cp "$work/till/CustomerDisplay.dll" "$work/tampered.dll"
# A byte of the code section, well inside the file and far from the signature at its end.
offset=$(( $(i686-w64-mingw32-objdump -h "$work/tampered.dll" | awk '$2 == ".text" { print "0x" $6; exit }') + 64 ))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/tampered.dll" | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$work/tampered.dll" bs=1 seek="$offset" conv=notrunc 2>/dev/null
if verify "$work/tampered.dll"; then fail "a changed byte still verifies"; fi
grep -qi "mismatch\|failed" "$work/verify.out" || { cat "$work/verify.out" >&2; fail "no mismatch reported"; }

echo "== the signed programs load and run under Wine"
new_wine_prefix
for dll in CustomerDisplay.dll 'direct\CustomerDisplay.dll'; do
  (cd "$work/till" && wine CdHost.exe --dll "$dll" version) >"$work/version.out" 2>&1 ||
    { cat "$work/version.out" >&2; fail "CdHost.exe version with the signed $dll"; }
  grep -q "(GetVersion 200)" "$work/version.out" || { cat "$work/version.out" >&2; fail "signed $dll did not answer"; }
done

echo "== CdHost.exe verify: build, commit, SHA-256 and signer of the DLL beside it"
commit=$(sed -n 's/^#define CD_COMMIT "\(.*\)"$/\1/p' "$build/generated/SourceState.h")
check_verify() {  # $1 folder, $2 --dll value, $3 build, $4 what the signer line must say, $5 exit status
  local status=0
  (cd "$1" && wine CdHost.exe verify --dll "$2") >"$work/verify-tool.out" 2>&1 || status=$?
  [ "$status" = "$5" ] || { cat "$work/verify-tool.out" >&2; fail "verify $2: exit status $status"; }
  local sum
  sum=$(sha256sum <"$1/${2//\\//}" | cut -d' ' -f1)
  for line in "build         $3" "commit        $commit" "SHA-256       $sum" "signer        $4"; do
    grep -qF -- "$line" "$work/verify-tool.out" || { cat "$work/verify-tool.out" >&2; fail "verify $2: no \"$line\""; }
  done
}
check_verify "$work/till" CustomerDisplay.dll component "CustomerDisplay test signer (" 0
check_verify "$work/till" 'direct\CustomerDisplay.dll' direct "CustomerDisplay test signer (" 0
cp "$work/tampered.dll" "$work/till/tampered.dll"
check_verify "$work/till" tampered.dll component "CustomerDisplay test signer (THE SIGNATURE DOES NOT MATCH" 1
mkdir "$work/unsigned-till"
(cd "$work/unsigned-till" && unzip -q "$work"/unsigned/CustomerDisplay-*[0-9].zip)
check_verify "$work/unsigned-till" CustomerDisplay.dll component "none: the file is not signed" 0
echo "PASS: signed, verified, still running; a changed byte is caught"

#!/usr/bin/env bash
# THIRD-PARTY-NOTICES.txt against what the build links: every file from outside the
# project that a shipped program's link map shows linked in (an archive a member was
# taken from, a start-up object loaded) must be listed in linked-components.txt, and
# the components those files belong to must be exactly the notices' components.
#
#   notices-test.sh NOTICES COMPONENTS MAP...
set -euo pipefail
notices=$1 table=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
linked=$(for map in "$@"; do
  [ -s "$map" ] || fail "no link map $map"
  # "Archive member included ..." lines start with the archive and the member; the
  # start-up objects are loaded by name. Relative paths are the project's own.
  sed -n -e 's|^\(/[^ (]*\.a\)(.*|\1|p' -e 's|^LOAD \(/.*\.o\)$|\1|p' "$map"
done | xargs -n1 basename | LC_ALL=C sort -u)
[ -n "$linked" ] || fail "the link maps name nothing linked in"
used=""
for file in $linked; do
  component=$(awk -v f="$file" '$1 == f { $1 = ""; sub(/^ +/, ""); print }' "$table")
  [ -n "$component" ] || fail "$file is linked into a shipped program but not in $(basename "$table"): \
name its component there and give its notice in $(basename "$notices")"
  echo "linked: $file ($component)"
  used+="$component"$'\n'
done
used=$(printf '%s' "$used" | LC_ALL=C sort -u)
named=$(sed -n 's/^Component: \(.*\)$/\1/p' "$notices" | LC_ALL=C sort -u)
[ "$used" = "$named" ] || fail "components linked:
$used
components in the notices:
$named"
# Each component comes with a licence text, not a name alone.
for c in "GNU GENERAL PUBLIC LICENSE" "GCC RUNTIME LIBRARY EXCEPTION" "License: expat" "License: ZPL-2.1"; do
  grep -q "$c" "$notices" || fail "no \"$c\" text in the notices"
done
echo "PASS: the notices name every component linked in"

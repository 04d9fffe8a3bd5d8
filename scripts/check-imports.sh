#!/bin/sh
# Compares the import tables of the given programs and DLLs with a list of allowed
# system functions (scripts/allowed-imports.txt): fails, naming each one, when a
# program imports a function the list does not have, or when an entry of the list
# names a system newer than Windows XP SP3.
#
#   check-imports.sh LIST FILE...
set -u
list=$1
shift
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
if ! command -v "$objdump" >/dev/null 2>&1; then
  echo "check-imports: $objdump not found" >&2
  exit 2
fi
[ $# -gt 0 ] || { echo "check-imports: no programs given" >&2; exit 2; }

failed=0
# Entries whose system is not one the tills run.
bad=$(awk '!/^[ \t]*(#|$)/ && $3 !~ /^(2000|XP|XP-SP1|XP-SP2|XP-SP3)$/ {print "  " $0}' "$list")
if [ -n "$bad" ]; then
  echo "Entries of $list for systems newer than Windows XP SP3:"
  echo "$bad"
  failed=1
fi

allowed=$(mktemp)
trap 'rm -f "$allowed"' EXIT
awk '!/^[ \t]*(#|$)/ {print toupper($1) " " $2}' "$list" | sort -u >"$allowed"

for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "$file: missing"
    failed=1
    continue
  fi
  # "DLL Name: X" starts a DLL's imports; each import line is "<vma> <hint> <name>"
  # (an import by ordinal has no name and is shown as DLL #ordinal).
  imports=$("$objdump" -p "$file" | awk '
    /^[ \t]*DLL Name:/ { dll = toupper($3); next }
    /^The Export Tables|^PE File Base Relocations|^The Function Table/ { dll = "" }
    dll != "" && /^\t[0-9a-fA-F]+\t +[0-9]+/ {
      if (NF >= 3) print dll " " $3; else print dll " #" $2
    }' | sort -u)
  if [ -z "$imports" ]; then
    echo "$file: no imports found (not a PE file?)"
    failed=1
    continue
  fi
  extra=$(printf '%s\n' "$imports" | comm -23 - "$allowed")
  count=$(printf '%s\n' "$imports" | wc -l)
  if [ -n "$extra" ]; then
    echo "$(basename "$file"): imports not in $(basename "$list") (check each against its documented minimum system, then add it):"
    printf '%s\n' "$extra" | sed 's/^/  /'
    failed=1
  else
    echo "$(basename "$file"): $count imports, all listed"
  fi
done
exit $failed

#!/bin/sh
# Fails when a program cannot use its own structured exception frames: the library's
# guard against hardware faults is one. Windows calls a frame's handler only when the
# image that holds it neither has the NO_SEH flag (DllCharacteristics 0x0400) nor a load
# configuration (which may carry a table of safe handlers that the guard is not in).
# A linker flag or a new static library that brought either would disable the guard
# without a word; this check makes it a build failure instead.
#
#   check-seh.sh FILE...
set -u
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
failed=0
for file in "$@"; do
  headers=$("$objdump" -p "$file") || { echo "check-seh: cannot read $file" >&2; exit 2; }
  flags=$(printf '%s\n' "$headers" | awk '$1 == "DllCharacteristics" {print $2; exit}')
  if [ -z "$flags" ]; then
    echo "check-seh: $file: no DllCharacteristics in the headers" >&2
    failed=1
    continue
  fi
  if [ $(( 0x$flags & 0x400 )) -ne 0 ]; then
    echo "check-seh: $file has IMAGE_DLLCHARACTERISTICS_NO_SEH (DllCharacteristics $flags)" >&2
    failed=1
  fi
  config=$(printf '%s\n' "$headers" | awk '/Load Configuration Directory/ {print $3; exit}')
  if [ -n "$config" ] && [ "$config" != "00000000" ]; then
    echo "check-seh: $file has a load configuration (at $config): its safe-handler table would refuse the guard's frames" >&2
    failed=1
  fi
done
exit $failed

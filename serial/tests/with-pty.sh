#!/bin/sh
# Runs a Windows test program under Wine with two COM ports of the prefix mapped to the
# two ends of a fresh pseudo-terminal pair, and tells the program through the
# environment:
#   CD_PTY_PORT       n of the port under test (the end the program writes to)
#   CD_PTY_PEER_PORT  n of the other end, from which the program reads what was sent
#   CD_PTY_DIR        Unix folder of the pair. Creating "kill" in it ends socat (the
#                     line goes away) and "killed" appears; creating "revive" then
#                     starts a new pair on the same names and "alive" appears.
# The ports are claimed with ln -s, which fails on an existing name, so two runs in
# one prefix never share a port. Everything is removed again on every way out.
set -u
exe=$1
shift
CD_WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
. "$(dirname "$0")/../../scripts/env.sh"
cd_wine_init
prefix=$WINEPREFIX
dir=$(mktemp -d /tmp/cd-pty.XXXXXX)
port=
peer=
watch_pid=
socat_pid=

start_pair() {
  rm -f "$dir/A" "$dir/B"
  socat -d -d pty,raw,echo=0,link="$dir/A" pty,raw,echo=0,link="$dir/B" 2>>"$dir/socat.log" &
  socat_pid=$!
  echo $socat_pid >"$dir/socat.pid"
  i=0
  while [ ! -e "$dir/A" ] || [ ! -e "$dir/B" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "with-pty: socat did not start" >&2; cat "$dir/socat.log" >&2; return 1; fi
    sleep 0.05
  done
}

cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null
  [ -f "$dir/socat.pid" ] && kill "$(cat "$dir/socat.pid")" 2>/dev/null
  [ -n "$port" ] && rm -f "$prefix/dosdevices/com$port"
  [ -n "$peer" ] && rm -f "$prefix/dosdevices/com$peer"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

claim() {
  n=5
  while [ $n -le 99 ]; do
    if ln -s "$1" "$prefix/dosdevices/com$n" 2>/dev/null; then echo $n; return 0; fi
    n=$((n + 1))
  done
  echo "with-pty: no free COM port in $prefix" >&2
  return 1
}

start_pair || exit 1
port=$(claim "$dir/A") || exit 1
peer=$(claim "$dir/B") || exit 1

# The watcher serves the program's requests to take the line away and bring it back.
(
  while [ -d "$dir" ]; do
    if [ -e "$dir/kill" ]; then
      kill "$(cat "$dir/socat.pid")" 2>/dev/null
      sleep 0.2
      rm -f "$dir/kill" "$dir/alive"
      touch "$dir/killed"
    fi
    if [ -e "$dir/revive" ]; then
      start_pair && { rm -f "$dir/revive" "$dir/killed"; touch "$dir/alive"; }
    fi
    sleep 0.05
  done
) &
watch_pid=$!

CD_PTY_PORT=$port CD_PTY_PEER_PORT=$peer CD_PTY_DIR=$dir wine "$exe" "$@"
exit $?

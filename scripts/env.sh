# Sourced by the scripts: a fresh Wine prefix of our own, quiet Wine, the build folder.
# CD_WINEPREFIX may name a prefix to reuse (a developer's loop); by default every run
# gets a new one in a temporary folder so that no state of an earlier run leaks in.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
if [ -z "${CD_WINEPREFIX:-}" ]; then
  CD_WINEPREFIX=$(mktemp -d /tmp/cd-wine.XXXXXX)
  CD_PREFIX_IS_TEMP=1
fi
export WINEPREFIX=$CD_WINEPREFIX
# No Mono or Gecko installer prompts; no debugger on a crash: a test program that
# crashes ends at once with a failure instead of waiting in winedbg until its time-out.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
cd_wine_init() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    # Xvfb runs no window manager: unmanaged windows are mapped and unmapped at once,
    # where managed ones make Wine wait two seconds for a manager at every dialog.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}
cd_wine_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ "${CD_PREFIX_IS_TEMP:-}" = 1 ]; then rm -rf "$WINEPREFIX"; fi
}
# For a test script with a scratch folder of its own ($1, its prefix inside): on every
# way out, the socat of cd_pty_pair and Wine end and the folder goes.
cd_scratch() {
  CD_SCRATCH=$1
  CD_SOCAT_PID=
  trap cd_scratch_end EXIT
  trap 'exit 130' INT TERM
}
cd_scratch_end() {
  if [ -n "${CD_SOCAT_PID:-}" ]; then kill "$CD_SOCAT_PID" 2>/dev/null; fi
  wineserver -k >/dev/null 2>&1
  rm -rf "$CD_SCRATCH"
}
# A pseudo-terminal pair whose ends are the links $1 and $2; returns once both are there
# (1 when socat did not start within five seconds).
cd_pty_pair() {
  socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" 2>/dev/null &
  CD_SOCAT_PID=$!
  cd_i=0
  while [ ! -e "$1" ] || [ ! -e "$2" ]; do
    cd_i=$((cd_i + 1))
    if [ $cd_i -gt 100 ]; then return 1; fi
    sleep 0.05
  done
}

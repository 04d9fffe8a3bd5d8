# Sourced by the release tests: a work folder removed at the end (with the Wine prefix's
# server in it stopped first), a Wine prefix of the test's own, and the small helpers.
#
#   source release-test-lib.sh NAME    (sets root and work)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "/tmp/cd-$1.XXXXXX")
release_test_cleanup() {
  [ -d "$work/prefix" ] && WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap release_test_cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
winpath() { echo "Z:${1//\//\\}"; }
# A fresh prefix in $work/prefix: quiet, no Mono or Gecko prompts, no debugger.
new_wine_prefix() {
  CD_WINEPREFIX=$work/prefix
  source "$root/scripts/env.sh"
  cd_wine_init
}

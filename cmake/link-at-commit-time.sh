#!/bin/sh
# The linker launcher: runs the link with SOURCE_DATE_EPOCH set to the commit's time
# from SourceState.h, which GNU ld writes as the PE time stamp in place of the clock.
#
#   link-at-commit-time.sh SourceState.h LINK-COMMAND...
header=$1
shift
SOURCE_DATE_EPOCH=$(sed -n 's/^#define CD_COMMIT_TIME \([0-9][0-9]*\)$/\1/p' "$header")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
exec "$@"

#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]
# Runs a Windows program of the cross build under Wine, in the Wine prefix
# PREFIX (a folder of the build, never one in $HOME), made on first use.
# Every run is bounded: VEXNOR_WINE_TIMEOUT seconds (default 300), then the
# program is killed and the run fails.
set -euo pipefail
prefix=$1
shift

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer boxes when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    timeout -k 5 120 wineboot -i </dev/null >/dev/null 2>&1
  fi
) 9>"$prefix.lock"

exec timeout -k 5 "${VEXNOR_WINE_TIMEOUT:-300}" wine "$@"

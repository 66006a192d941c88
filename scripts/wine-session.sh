#!/usr/bin/env bash
# wine-session.sh start|stop PREFIX
# start: makes the Wine prefix PREFIX when missing and keeps its wineserver
# up (wineserver -p), so that the test programs run one after the other in
# one Wine session instead of booting one each. stop: ends the server and
# every Wine process of the prefix (wineserver -k). Both are bounded.
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

case $action in
  start)
    mkdir -p "$prefix"
    (
      flock 9
      if [ ! -f "$prefix/system.reg" ]; then
        timeout -k 5 120 wineboot -i </dev/null >/dev/null 2>&1
      fi
    ) 9>"$prefix.lock"
    # A server still up for the prefix (the short-lived one of the build's
    # test discovery, or one left by a run that was killed) could be ending
    # just as the tests connect to it: end it first and wait until it is gone.
    timeout -k 5 30 wineserver -k </dev/null >/dev/null 2>&1 || true
    timeout -k 5 30 wineserver -w </dev/null >/dev/null 2>&1
    # The server and the session's services live on after this script: they
    # must not hold its output open, or whoever waits for that output hangs.
    timeout -k 5 30 wineserver -p </dev/null >/dev/null 2>&1
    # The first program boots the session's services; do it now, not in a test.
    timeout -k 5 60 wineboot </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    timeout -k 5 30 wineserver -k || true
    ;;
  *)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
